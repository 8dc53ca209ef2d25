#pragma once
// Marks a file downloaded for the user as coming from the internet, and
// makes sure the mark is really there. The mark is an extended attribute of
// our own in the user namespace, holding the kind of origin (a web
// download), the agent and its identifier and the time; no origin or data
// URL is recorded. It is written and read back on the item itself, never
// through a symbolic link.
//
// A destination on a network volume may keep no extended attributes at all:
// the local copy is marked before it is copied there, so a copy that cannot
// hold the mark is reported (and logged) instead of failing the download.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/diagnostics/diagnostics.h"
#include "core/platform/destination_storage.h"
#include "core/util/clock.h"

namespace tavro {

namespace QuarantineMark {
inline constexpr const char* attributeName = "user.tavro.quarantine";
// The fields of the mark, a compact JSON object with these keys.
inline constexpr const char* originType = "webDownload";
inline constexpr const char* agentName = "Tavro";
inline constexpr const char* agentIdentifier = "com.tavro.app";
inline constexpr const char* failureMessage =
    "Could not mark this browser download as an internet file. Choose a folder that supports download protection.";
// How many errors of a chain of nested errors are looked at for the cause.
inline constexpr int maximumErrorChain = 5;
}  // namespace QuarantineMark

struct QuarantineResult {
    enum class Kind { applied, unsupportedOnNetworkVolume };

    Kind kind = Kind::applied;
    // The sentence of unsupportedOnNetworkVolume; empty when applied.
    std::string message;

    static QuarantineResult applied() { return {Kind::applied, {}}; }
    static QuarantineResult unsupportedOnNetworkVolume(std::string sentence) {
        return {Kind::unsupportedOnNetworkVolume, std::move(sentence)};
    }

    bool operator==(const QuarantineResult&) const = default;
};

namespace BrowserFileOrigin {

// The replacement of the marking step, for tests; it may throw.
using MarkingStep = std::function<void(const std::filesystem::path&)>;

// The attribute's value for a mark made at `time`.
std::string markValue(std::chrono::system_clock::time_point time);

// Writes the mark (time from `clock`), then reads back the attribute's size.
// The write's error is passed on unchanged (std::system_error); a read-back
// that fails because the file system keeps no such attributes throws
// std::system_error with ENOTSUP; any other failed read-back, and an empty
// attribute, throws EngineError http with the failure sentence.
void applyNativeQuarantine(const std::filesystem::path& file, const WallClock& clock);
void applyNativeQuarantine(const std::filesystem::path& file);

// True when the error, or one of the errors nested inside it, at most five in
// all, is a system error ENOTSUP/EOPNOTSUPP.
bool isUnsupportedExtendedAttributeError(const std::exception_ptr& error);

// applyNativeQuarantine; any failure becomes EngineError http with the
// failure sentence.
void markInternetDownload(const std::filesystem::path& file);

// The marking step (the replacement when given), judged by where the file is
// going: on a network volume, a file system without extended attributes gives
// unsupportedOnNetworkVolume ("Extended attributes are not supported on
// '<mount path>'.") and one warn event in `diagnostics` when given; every
// other failure throws EngineError http with the failure sentence.
QuarantineResult markInternetDownload(const std::filesystem::path& file, const DestinationStorageKind& storageKind,
                                      Diagnostics* diagnostics, const std::optional<std::string>& jobId,
                                      const MarkingStep& applyQuarantine = {});

}  // namespace BrowserFileOrigin

}  // namespace tavro
