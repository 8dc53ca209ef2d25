/*
 * Gives each failure of the tool update two texts: a sentence for people, built once in the
 * constructor and then stored, and a short code, worked out from the kind on each call. A detail
 * passed with a kind other than http is dropped.
 */
#include "core/update/helper_updater_error.h"

namespace tavro {
namespace {

std::string sentence(HelperUpdaterError::Case kind, std::string detail) {
    using Case = HelperUpdaterError::Case;
    switch (kind) {
        case Case::http: return detail;
        case Case::badManifest: return "The helper manifest is invalid.";
        case Case::unconfiguredKeys: return "Update signing keys are not configured in this build.";
        case Case::expiredManifest: return "The helper manifest has expired.";
        case Case::rollbackDetected:
            return "The helper manifest was rejected because a newer sequence was already installed.";
        case Case::checksumMismatch: return "Helper checksum did not match.";
    }
    // Reached when the value matches none of the enumerators. With no default label here, the
    // compiler can warn when a new case lacks its sentence.
    return detail;
}

}  // namespace

HelperUpdaterError::HelperUpdaterError(Case kind, std::string detail)
    : kind_(kind), message_(sentence(kind, std::move(detail))) {}

std::string HelperUpdaterError::code() const {
    switch (kind_) {
        case Case::http: return "http";
        case Case::badManifest: return "badManifest";
        case Case::unconfiguredKeys: return "unconfiguredKeys";
        case Case::expiredManifest: return "expiredManifest";
        case Case::rollbackDetected: return "rollbackDetected";
        case Case::checksumMismatch: return "checksumMismatch";
    }
    return "http";
}

}  // namespace tavro
