/*
 * Writes the download mark as an extended attribute, reads back its size, and decides which
 * failures a caller can live with. The writing step passes on lack of attribute support as a
 * system error, while a mark that reads back empty becomes an EngineError. The overload that knows
 * the destination relies on that difference: it searches the caught exception and its nested
 * causes, and returns a normal result only for lack of support on a network volume. No state is
 * kept between calls.
 */
#include "core/engine/browser_file_origin.h"

#include <system_error>

#include "core/model/engine_error.h"
#include "core/platform/extended_attributes.h"
#include "core/util/json_fields.h"

namespace tavro::BrowserFileOrigin {
namespace {

// The number is an errno only in these two categories, so an equal value from another category is
// not taken for lack of support.
bool isUnsupportedSystemError(const std::system_error& error) {
    const auto& category = error.code().category();
    return (category == std::generic_category() || category == std::system_category()) &&
           isUnsupportedAttributeErrno(error.code().value());
}

bool isUnsupported(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& systemError) {
        return isUnsupportedSystemError(systemError);
    } catch (...) {
        return false;
    }
}

// A null result ends the caller's walk; it comes from an error with nothing nested in it or from
// one that captured no cause.
std::exception_ptr nestedError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        return nested.nested_ptr();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

std::string markValue(std::chrono::system_clock::time_point time) {
    Json mark = Json::object();
    mark["type"] = QuarantineMark::originType;
    mark["agent"] = QuarantineMark::agentName;
    mark["agentId"] = QuarantineMark::agentIdentifier;
    mark["time"] = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return mark.dump();
}

void applyNativeQuarantine(const std::filesystem::path& file, const WallClock& clock) {
    setExtendedAttribute(file, QuarantineMark::attributeName, markValue(clock.now()));
    std::size_t size = 0;
    try {
        size = extendedAttributeSize(file, QuarantineMark::attributeName);
    } catch (const std::system_error& error) {
        // Stays a system error, with an errno the chain search recognises, so that the
        // network-volume case can still be told from other failures.
        if (isUnsupportedSystemError(error)) throw std::system_error(ENOTSUP, std::generic_category(), error.what());
        throw EngineError::http(QuarantineMark::failureMessage);
    }
    if (size == 0) throw EngineError::http(QuarantineMark::failureMessage);
}

void applyNativeQuarantine(const std::filesystem::path& file) {
    const SystemWallClock clock;
    applyNativeQuarantine(file, clock);
}

bool isUnsupportedExtendedAttributeError(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    // The outer error counts as the first look, so the limit of 5 covers it and four nested
    // causes; a cause deeper down is not found.
    for (int looked = 0; current && looked < QuarantineMark::maximumErrorChain; ++looked) {
        if (isUnsupported(current)) return true;
        current = nestedError(current);
    }
    return false;
}

void markInternetDownload(const std::filesystem::path& file) {
    try {
        applyNativeQuarantine(file);
    } catch (const std::exception&) {
        throw EngineError::http(QuarantineMark::failureMessage);
    }
}

QuarantineResult markInternetDownload(const std::filesystem::path& file, const DestinationStorageKind& storageKind,
                                      Diagnostics* diagnostics, const std::optional<std::string>& jobId,
                                      const MarkingStep& applyQuarantine) {
    try {
        if (applyQuarantine) {
            applyQuarantine(file);
        } else {
            applyNativeQuarantine(file);
        }
        return QuarantineResult::applied();
    } catch (...) {
        const auto* network = std::get_if<DestinationStorageKind::NetworkVolume>(&storageKind.value);
        // Both conditions must hold: ENOTSUP on a local disk still throws, and so does a
        // permission error on a network volume. The check has to run inside the handler, where
        // current_exception still refers to the caught error.
        if (!network || !isUnsupportedExtendedAttributeError(std::current_exception())) {
            throw EngineError::http(QuarantineMark::failureMessage);
        }
        if (diagnostics) {
            LogEvent event;
            event.ts = std::chrono::system_clock::now();
            event.level = LogLevel::warn;
            event.event = "quarantine.unsupportedOnNetworkVolume";
            event.jobId = jobId;
            event.code = "quarantineUnsupported";
            event.message = std::string("Could not write ") + QuarantineMark::attributeName +
                            " on network volume; local scratch was marked prior to copy.";
            event.extra["mountPath"] = network->mountPath;
            diagnostics->log(event);
        }
        return QuarantineResult::unsupportedOnNetworkVolume("Extended attributes are not supported on '" +
                                                           network->mountPath + "'.");
    }
}

}  // namespace tavro::BrowserFileOrigin
