/*
 * Fixes the text and the code name of a feed check error: the constructor builds the sentence once
 * from the kind, and code() derives the name from the same kind on each call.
 */
#include "core/update/app_update_error.h"

namespace tavro {
namespace {

std::string sentence(AppUpdateError::Case kind, std::string detail) {
    using Case = AppUpdateError::Case;
    switch (kind) {
        case Case::http: return detail;
        case Case::badFeed: return "The update feed is invalid.";
        case Case::unconfiguredKeys: return "Update signing keys are not configured in this build.";
        case Case::expiredFeed: return "The update feed has expired.";
        case Case::rollbackDetected:
            return "The update feed was rejected because a newer release or sequence was already seen.";
    }
    // Reached only by a value outside the enum, since the switch covers each case and has no
    // default.
    return detail;
}

}  // namespace

AppUpdateError::AppUpdateError(Case kind, std::string detail) : kind_(kind), message_(sentence(kind, std::move(detail))) {}

std::string AppUpdateError::code() const {
    switch (kind_) {
        case Case::http: return "http";
        case Case::badFeed: return "badFeed";
        case Case::unconfiguredKeys: return "unconfiguredKeys";
        case Case::expiredFeed: return "expiredFeed";
        case Case::rollbackDetected: return "rollbackDetected";
    }
    return "http";
}

}  // namespace tavro
