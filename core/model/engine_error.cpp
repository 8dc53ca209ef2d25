#include "core/model/engine_error.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/model/compact_message.h"
#include "core/util/cancellation.h"
#include "core/util/text.h"

namespace tavro {

namespace {

// Fieldless cases have no raiser's wording: these sentences are the user's
// whole explanation and travel unchanged in error replies.
std::string fixedMessage(EngineError::Case kind, std::string message) {
    switch (kind) {
    case EngineError::Case::cancelled:
        return "cancelled";
    case EngineError::Case::waitingToStart:
        return "Saved for later; choose Start in Downloading.";
    case EngineError::Case::previouslyDownloaded:
        return "Previously downloaded. The original file is missing. Choose Download again in "
               "Review to fetch another copy.";
    default:
        return message;
    }
}

// Wording of transport failures that a second attempt may cure. Matched as
// plain substrings of the lower-cased compact message, so "http 503" also
// matches "http 5031"; that looseness is accepted to keep the rule simple.
constexpr std::array<std::string_view, 20> transientFailureMarkers = {
    "connection aborted",
    "connection reset",
    "connection timed out",
    "timed out",
    "timeout",
    "network is unreachable",
    "offline",
    "nsurlerror",
    "http 429",
    "http 500",
    "http 502",
    "http 503",
    "http 504",
    "broken pipe",
    "temporarily unable",
    "not connected",
    "failed to resolve",
    "nodename nor servname",
    "errno 54",
    "errno 8",
};

}  // namespace

EngineError::EngineError(Case kind, std::string message)
    : kind_(kind), message_(fixedMessage(kind, std::move(message))) {}

std::string_view caseName(EngineError::Case c) {
    switch (c) {
    case EngineError::Case::drm: return "drm";
    case EngineError::Case::live: return "live";
    case EngineError::Case::expired: return "expired";
    case EngineError::Case::badManifest: return "badManifest";
    case EngineError::Case::http: return "http";
    case EngineError::Case::remux: return "remux";
    case EngineError::Case::unsupported: return "unsupported";
    case EngineError::Case::loginRequired: return "loginRequired";
    case EngineError::Case::extractorOutdated: return "extractorOutdated";
    case EngineError::Case::cancelled: return "cancelled";
    case EngineError::Case::waitingToStart: return "waitingToStart";
    case EngineError::Case::previouslyDownloaded: return "previouslyDownloaded";
    }
    return "unknown";
}

std::string EngineError::code() const { return std::string(caseName(kind_)); }

bool EngineError::isRetryable() const {
    if (kind_ != Case::http) {
        return false;
    }
    // Judged on the one line a user would read, so a marker buried in an
    // earlier line of tool output does not make a hard failure retryable.
    const std::string judged = compactMessage(message_).value_or(message_);
    const std::string lowered = text::lowercased(judged);
    for (std::string_view marker : transientFailureMarkers) {
        if (lowered.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool isCancellation(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error) != nullptr) {
        return true;
    }
    const auto* engineError = dynamic_cast<const EngineError*>(&error);
    return engineError != nullptr && engineError->is(EngineError::Case::cancelled);
}

bool isCancellation(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return isCancellation(thrown);
    } catch (...) {
        return false;
    }
}

}  // namespace tavro
