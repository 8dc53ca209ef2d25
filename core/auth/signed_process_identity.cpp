/*
 * Decides whether a running process is the expected Tavro executable, signed by the expected team.
 * SignedProcessIdentityVerifier::verify settles the team, has the policy build a requirement text
 * from it, and passes that text to a CodeSigningService, which observes the process. The policy
 * then compares the observed identity with the role's fixed names and install paths. A second
 * observation must agree with the first before the identity is returned. Each failed step throws a
 * SignedProcessIdentityError, so a returned identity has passed them all.
 */
#include "core/auth/signed_process_identity.h"

#include <filesystem>

#include "core/update/release_identity.h"

namespace tavro {

namespace {

using C = SignedProcessIdentityError::Case;

}  // namespace

std::string_view SignedProcessRoles::rawValue(SignedProcessRole role) {
    return role == SignedProcessRole::app ? "app" : "nativeHost";
}

// The inverse of rawValue. The match is exact and case-sensitive, so "App" gives nothing.
std::optional<SignedProcessRole> SignedProcessRoles::fromRawValue(std::string_view text) {
    if (text == "app") return SignedProcessRole::app;
    if (text == "nativeHost") return SignedProcessRole::nativeHost;
    return std::nullopt;
}

std::string_view SignedProcessRoles::executableName(SignedProcessRole role) {
    return role == SignedProcessRole::app ? "Tavro" : "TavroHost";
}

std::string_view SignedProcessRoles::signingIdentifier(SignedProcessRole role) {
    return role == SignedProcessRole::app ? "com.tavro.app" : "com.tavro.host";
}

// Each suffix starts with a slash, so the bundle name must match as a whole path component:
// "/Applications/MyTavro.app/Contents/MacOS/Tavro" does not end with
// "/Tavro.app/Contents/MacOS/Tavro".
std::vector<std::string> SignedProcessRoles::requiredPathSuffixes(SignedProcessRole role) {
    const std::string name(executableName(role));
    return {"/Tavro Media.app/Contents/MacOS/" + name, "/Tavro.app/Contents/MacOS/" + name};
}

// The status is stored for every case, though only seven messages show it. Equality compares it
// too, so two errors of one case with different statuses differ.
SignedProcessIdentityError::SignedProcessIdentityError(Case kind, std::int32_t status)
    : kind_(kind), status_(status) {
    // Expects a text that ends in an open "(status " and closes it: status 5 gives "(status 5).".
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

std::string SignedProcessIdentityError::code() const {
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
    // Reached only by a value outside the enumerators.
    return "unsupportedPlatform";
}

std::string SignedProcessIdentityPolicy::developerIDRequirementSource(SignedProcessRole role,
                                                                           std::string_view teamIdentifier) {
    // Must run before the team is joined into the text. Ten capital letters and digits cannot
    // contain a quotation mark, so the team cannot end its quoted string early and change the
    // meaning of the requirement.
    if (!TavroReleaseIdentityPolicy::isValidTeamIdentifier(teamIdentifier)) {
        throw SignedProcessIdentityError(C::missingReleaseTeamIdentifier);
    }
    // The clauses are joined by "and", so the code must meet all of them: the anchor, both
    // certificate fields, the team and the role's identifier.
    std::string text = "anchor apple generic and certificate 1[field.";
    text += developerIDIntermediateOID;
    text += "] exists and certificate leaf[field.";
    text += developerIDApplicationOID;
    text += "] exists and certificate leaf[subject.OU] = \"";
    text += teamIdentifier;
    text += "\" and identifier \"";
    text += SignedProcessRoles::signingIdentifier(role);
    text += "\"";
    return text;
}

bool SignedProcessIdentityPolicy::pathMatchesRole(std::string_view path, SignedProcessRole role) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    // Normalising works on the text alone and does not touch the disk.
    // "/Applications/Tavro.app/Contents/MacOS/../MacOS/Tavro" becomes
    // "/Applications/Tavro.app/Contents/MacOS/Tavro" and then matches the app role. Whatever
    // precedes the suffix is left open, so the bundle may sit in any folder.
    const std::string standardised = std::filesystem::path(path).lexically_normal().string();
    for (const auto& suffix : SignedProcessRoles::requiredPathSuffixes(role)) {
        if (standardised.ends_with(suffix)) return true;
    }
    return false;
}

// Equal team strings are not enough: the team must also be well formed, so two identical malformed
// values still fail. verify has already refused such a team, but a direct caller may not have.
bool SignedProcessIdentityPolicy::identityMatches(const SignedProcessIdentity& identity,
                                                       SignedProcessRole role, std::string_view teamIdentifier) {
    return identity.processID > 0 && identity.signingIdentifier == SignedProcessRoles::signingIdentifier(role) &&
           identity.teamIdentifier == teamIdentifier &&
           TavroReleaseIdentityPolicy::isValidTeamIdentifier(identity.teamIdentifier) &&
           pathMatchesRole(identity.executablePath, role);
}

// Throws whatever the arguments are. verify does not catch it, so with this service a call that
// passes the earlier checks ends at its first observation.
SignedProcessIdentity UnavailableCodeSigningService::observe(std::int32_t, const std::string&) const {
    throw SignedProcessIdentityError(C::unsupportedPlatform);
}

// The service must not be null, because verify calls it without a test.
SignedProcessIdentityVerifier::SignedProcessIdentityVerifier(std::shared_ptr<const CodeSigningService> service)
    : service_(std::move(service)) {}

SignedProcessIdentity SignedProcessIdentityVerifier::verify(
    std::int32_t processID, SignedProcessRole role, const std::optional<std::string>& expectedTeamIdentifier) const {
    if (processID < 1) throw SignedProcessIdentityError(C::invalidProcessID);
    std::string team;
    if (expectedTeamIdentifier) {
        // A given team is taken as it stands and validated when the requirement is built below.
        team = *expectedTeamIdentifier;
    } else {
        try {
            team = TavroReleaseIdentity::requireTeamIdentifier();
        } catch (const TavroReleaseIdentityError&) {
            // Translated so that a build without a team and a malformed team reach the caller as
            // the same error.
            throw SignedProcessIdentityError(C::missingReleaseTeamIdentifier);
        }
    }
    // Built once and used for both observations, so they are held to the same requirement.
    const std::string requirement = SignedProcessIdentityPolicy::developerIDRequirementSource(role, team);
    const SignedProcessIdentity first = service_->observe(processID, requirement);
    if (!SignedProcessIdentityPolicy::identityMatches(first, role, team)) {
        // With the right team, the mismatch lies in another field. If the app role is asked for
        // and the identifier is "com.tavro.host", the result is wrongExecutableRole.
        throw SignedProcessIdentityError(first.teamIdentifier == team ? C::wrongExecutableRole
                                                                           : C::wrongTeamIdentifier);
    }
    // A process ID can pass to another process once the first one exits, so one observation alone
    // does not show that the process stayed the same.
    const SignedProcessIdentity second = service_->observe(processID, requirement);
    // The comparison includes uniqueCodeIdentifier, and two absent values count as equal. Since
    // second must equal first, it needs no role and team check of its own.
    if (second != first) throw SignedProcessIdentityError(C::processChangedDuringVerification);
    return first;
}

}  // namespace tavro
