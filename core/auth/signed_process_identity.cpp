#include "core/auth/signed_process_identity.h"

#include <filesystem>

#include "core/update/release_identity.h"

namespace tavro {

namespace {

using C = MacOSSignedProcessIdentityError::Case;

}  // namespace

std::string_view MacOSSignedProcessRoles::rawValue(MacOSSignedProcessRole role) {
    return role == MacOSSignedProcessRole::app ? "app" : "nativeHost";
}

std::optional<MacOSSignedProcessRole> MacOSSignedProcessRoles::fromRawValue(std::string_view text) {
    if (text == "app") return MacOSSignedProcessRole::app;
    if (text == "nativeHost") return MacOSSignedProcessRole::nativeHost;
    return std::nullopt;
}

std::string_view MacOSSignedProcessRoles::executableName(MacOSSignedProcessRole role) {
    return role == MacOSSignedProcessRole::app ? "Tavro" : "TavroHost";
}

std::string_view MacOSSignedProcessRoles::signingIdentifier(MacOSSignedProcessRole role) {
    return role == MacOSSignedProcessRole::app ? "com.tavro.app" : "com.tavro.host";
}

std::vector<std::string> MacOSSignedProcessRoles::requiredPathSuffixes(MacOSSignedProcessRole role) {
    const std::string name(executableName(role));
    return {"/Tavro Media.app/Contents/MacOS/" + name, "/Tavro.app/Contents/MacOS/" + name};
}

MacOSSignedProcessIdentityError::MacOSSignedProcessIdentityError(Case kind, std::int32_t status)
    : kind_(kind), status_(status) {
    const auto withStatus = [&](const char* text) { return text + std::to_string(status) + ")."; };
    switch (kind) {
    case C::requirementCreationFailed:
        message_ = withStatus("Could not compile the Tavro Developer ID requirement (status ");
        break;
    case C::guestLookupFailed: message_ = withStatus("Could not resolve the running macOS guest code (status "); break;
    case C::dynamicValidationFailed:
        message_ = withStatus("The running macOS code does not satisfy the Tavro Developer ID requirement (status ");
        break;
    case C::staticCodeLookupFailed:
        message_ = withStatus("Could not resolve the static macOS code object (status ");
        break;
    case C::staticValidationFailed:
        message_ = withStatus("The on-disk macOS code does not satisfy the Tavro Developer ID requirement (status ");
        break;
    case C::signingInformationFailed: message_ = withStatus("Could not read macOS signing information (status "); break;
    case C::pathLookupFailed: message_ = withStatus("Could not read the signed executable path (status "); break;
    case C::invalidProcessID: message_ = "The peer process ID is invalid."; break;
    case C::missingReleaseTeamIdentifier: message_ = "This build has no configured macOS release Team ID."; break;
    case C::missingSigningIdentity: message_ = "The macOS process is missing required signing identity fields."; break;
    case C::wrongTeamIdentifier: message_ = "The macOS process is signed by an unexpected Developer Team."; break;
    case C::wrongExecutableRole:
        message_ = "The macOS process does not match the required Tavro executable role.";
        break;
    case C::processChangedDuringVerification:
        message_ = "The macOS process identity changed during verification.";
        break;
    case C::unsupportedPlatform: message_ = "macOS signed-process verification is unavailable on this platform."; break;
    }
}

std::string MacOSSignedProcessIdentityError::code() const {
    switch (kind_) {
    case C::requirementCreationFailed: return "requirementCreationFailed";
    case C::guestLookupFailed: return "guestLookupFailed";
    case C::dynamicValidationFailed: return "dynamicValidationFailed";
    case C::staticCodeLookupFailed: return "staticCodeLookupFailed";
    case C::staticValidationFailed: return "staticValidationFailed";
    case C::signingInformationFailed: return "signingInformationFailed";
    case C::pathLookupFailed: return "pathLookupFailed";
    case C::invalidProcessID: return "invalidProcessID";
    case C::missingReleaseTeamIdentifier: return "missingReleaseTeamIdentifier";
    case C::missingSigningIdentity: return "missingSigningIdentity";
    case C::wrongTeamIdentifier: return "wrongTeamIdentifier";
    case C::wrongExecutableRole: return "wrongExecutableRole";
    case C::processChangedDuringVerification: return "processChangedDuringVerification";
    case C::unsupportedPlatform: return "unsupportedPlatform";
    }
    return "unsupportedPlatform";
}

std::string MacOSSignedProcessIdentityPolicy::developerIDRequirementSource(MacOSSignedProcessRole role,
                                                                           std::string_view teamIdentifier) {
    if (!TavroMacOSReleaseIdentityPolicy::isValidTeamIdentifier(teamIdentifier)) {
        throw MacOSSignedProcessIdentityError(C::missingReleaseTeamIdentifier);
    }
    std::string text = "anchor apple generic and certificate 1[field.";
    text += developerIDIntermediateOID;
    text += "] exists and certificate leaf[field.";
    text += developerIDApplicationOID;
    text += "] exists and certificate leaf[subject.OU] = \"";
    text += teamIdentifier;
    text += "\" and identifier \"";
    text += MacOSSignedProcessRoles::signingIdentifier(role);
    text += "\"";
    return text;
}

bool MacOSSignedProcessIdentityPolicy::pathMatchesRole(std::string_view path, MacOSSignedProcessRole role) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    const std::string standardised = std::filesystem::path(path).lexically_normal().string();
    for (const auto& suffix : MacOSSignedProcessRoles::requiredPathSuffixes(role)) {
        if (standardised.ends_with(suffix)) return true;
    }
    return false;
}

bool MacOSSignedProcessIdentityPolicy::identityMatches(const MacOSSignedProcessIdentity& identity,
                                                       MacOSSignedProcessRole role, std::string_view teamIdentifier) {
    return identity.processID > 0 && identity.signingIdentifier == MacOSSignedProcessRoles::signingIdentifier(role) &&
           identity.teamIdentifier == teamIdentifier &&
           TavroMacOSReleaseIdentityPolicy::isValidTeamIdentifier(identity.teamIdentifier) &&
           pathMatchesRole(identity.executablePath, role);
}

MacOSSignedProcessIdentity UnavailableCodeSigningService::observe(std::int32_t, const std::string&) const {
    throw MacOSSignedProcessIdentityError(C::unsupportedPlatform);
}

MacOSSignedProcessIdentityVerifier::MacOSSignedProcessIdentityVerifier(std::shared_ptr<const CodeSigningService> service)
    : service_(std::move(service)) {}

MacOSSignedProcessIdentity MacOSSignedProcessIdentityVerifier::verify(
    std::int32_t processID, MacOSSignedProcessRole role, const std::optional<std::string>& expectedTeamIdentifier) const {
    if (processID < 1) throw MacOSSignedProcessIdentityError(C::invalidProcessID);
    std::string team;
    if (expectedTeamIdentifier) {
        team = *expectedTeamIdentifier;
    } else {
        try {
            team = TavroMacOSReleaseIdentity::requireTeamIdentifier();
        } catch (const TavroMacOSReleaseIdentityError&) {
            throw MacOSSignedProcessIdentityError(C::missingReleaseTeamIdentifier);
        }
    }
    const std::string requirement = MacOSSignedProcessIdentityPolicy::developerIDRequirementSource(role, team);
    const MacOSSignedProcessIdentity first = service_->observe(processID, requirement);
    if (!MacOSSignedProcessIdentityPolicy::identityMatches(first, role, team)) {
        throw MacOSSignedProcessIdentityError(first.teamIdentifier == team ? C::wrongExecutableRole
                                                                           : C::wrongTeamIdentifier);
    }
    const MacOSSignedProcessIdentity second = service_->observe(processID, requirement);
    if (second != first) throw MacOSSignedProcessIdentityError(C::processChangedDuringVerification);
    return first;
}

}  // namespace tavro
