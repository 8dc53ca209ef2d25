/*
 * Gives each download or install error its sentence, built once in the constructor, and its code
 * name, looked up from the kind on each call.
 */
#include "core/update/app_update_install_error.h"

namespace tavro {
namespace {

std::string sentence(AppUpdateInstallError::Case kind, std::string detail) {
    using Case = AppUpdateInstallError::Case;
    switch (kind) {
        case Case::downloadFailed:
        case Case::installFailed: return detail;
        case Case::invalidDownloadURL: return "The update download URL is invalid.";
        case Case::checksumMismatch: return "The downloaded update checksum did not match.";
        case Case::bundleNotFound: return "No application bundle was found in the update archive.";
        case Case::bundleIdentifierMismatch: return "The update bundle identifier does not match.";
        case Case::codeSignatureInvalid: return "The update bundle code signature is invalid.";
    }
    // The switch names each case, so this serves only a value outside the enum; code() falls back
    // to "installFailed" for the same reason.
    return detail;
}

}  // namespace

// The detail is moved into sentence(), which drops it for the kinds with fixed text, so a detail
// passed with checksumMismatch is lost.
AppUpdateInstallError::AppUpdateInstallError(Case kind, std::string detail)
    : kind_(kind), message_(sentence(kind, std::move(detail))) {}

std::string AppUpdateInstallError::code() const {
    switch (kind_) {
        case Case::downloadFailed: return "downloadFailed";
        case Case::installFailed: return "installFailed";
        case Case::invalidDownloadURL: return "invalidDownloadURL";
        case Case::checksumMismatch: return "checksumMismatch";
        case Case::bundleNotFound: return "bundleNotFound";
        case Case::bundleIdentifierMismatch: return "bundleIdentifierMismatch";
        case Case::codeSignatureInvalid: return "codeSignatureInvalid";
    }
    return "installFailed";
}

}  // namespace tavro
