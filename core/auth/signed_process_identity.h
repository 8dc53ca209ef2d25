#pragma once
// A stronger peer check than the socket peer policy: whether a process and
// its code on disk both satisfy a Developer ID requirement naming the
// build's signing team and the role's signing identifier, whether its
// executable sits where that role is installed, and whether it stayed the
// same process while it was checked (two observations must agree).
//
// The code-signing service is the platform's; this platform has none, so
// the production service answers unsupportedPlatform once the pure checks
// (process identifier, team identifier, requirement) have passed.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

enum class SignedProcessRole { app, nativeHost };

namespace SignedProcessRoles {
std::string_view rawValue(SignedProcessRole role);
// None for any text but "app" and "nativeHost".
std::optional<SignedProcessRole> fromRawValue(std::string_view text);
std::string_view executableName(SignedProcessRole role);     // "Tavro", "TavroHost"
std::string_view signingIdentifier(SignedProcessRole role);  // "com.tavro.app", "com.tavro.host"
// "/Tavro Media.app/Contents/MacOS/<name>", "/Tavro.app/Contents/MacOS/<name>".
std::vector<std::string> requiredPathSuffixes(SignedProcessRole role);
}  // namespace SignedProcessRoles

struct SignedProcessIdentity {
    std::int32_t processID = 0;
    std::string executablePath;  // as the code-signing service reports it, standardised
    std::string teamIdentifier;
    std::string signingIdentifier;
    std::optional<std::vector<std::uint8_t>> uniqueCodeIdentifier;

    bool operator==(const SignedProcessIdentity&) const = default;
};

class SignedProcessIdentityError : public std::exception {
public:
    enum class Case {
        requirementCreationFailed,  // these seven carry the failing call's status
        guestLookupFailed,
        dynamicValidationFailed,
        staticCodeLookupFailed,
        staticValidationFailed,
        signingInformationFailed,
        pathLookupFailed,
        invalidProcessID,
        missingReleaseTeamIdentifier,
        missingSigningIdentity,
        wrongTeamIdentifier,
        wrongExecutableRole,
        processChangedDuringVerification,
        unsupportedPlatform,
    };

    explicit SignedProcessIdentityError(Case kind, std::int32_t status = 0);
    Case kind() const { return kind_; }
    std::int32_t status() const { return status_; }
    std::string code() const;  // the case name
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const SignedProcessIdentityError& other) const {
        return kind_ == other.kind_ && status_ == other.status_;
    }

private:
    Case kind_;
    std::int32_t status_;
    std::string message_;
};

namespace SignedProcessIdentityPolicy {
inline constexpr std::string_view developerIDIntermediateOID = "1.2.840.113635.100.6.2.6";
inline constexpr std::string_view developerIDApplicationOID = "1.2.840.113635.100.6.1.13";

// The code requirement for a role and team; missingReleaseTeamIdentifier
// when the team breaks the team identifier rule (10 capital letters and
// digits). The team occurs only as the leaf certificate's unit.
std::string developerIDRequirementSource(SignedProcessRole role, std::string_view teamIdentifier);
// The path, standardised without resolving links, ends with one of the
// role's suffixes; false for an empty path or one holding a NUL.
bool pathMatchesRole(std::string_view path, SignedProcessRole role);
// Positive process, the role's signing identifier, the given (valid) team
// and the role's path, tested in this order.
bool identityMatches(const SignedProcessIdentity& identity, SignedProcessRole role,
                     std::string_view teamIdentifier);
}  // namespace SignedProcessIdentityPolicy

// The platform's code-signing checks of one running process, one pass.
class CodeSigningService {
public:
    virtual ~CodeSigningService() = default;
    // Throws SignedProcessIdentityError: the seven status cases and
    // missingSigningIdentity, or unsupportedPlatform where there is no such
    // service.
    virtual SignedProcessIdentity observe(std::int32_t processID, const std::string& requirement) const = 0;
};

// This platform's answer: there is no code-signing service.
class UnavailableCodeSigningService final : public CodeSigningService {
public:
    SignedProcessIdentity observe(std::int32_t processID, const std::string& requirement) const override;
};

class SignedProcessIdentityVerifier {
public:
    explicit SignedProcessIdentityVerifier(
        std::shared_ptr<const CodeSigningService> service = std::make_shared<UnavailableCodeSigningService>());

    // invalidProcessID below 1 and missingReleaseTeamIdentifier for a missing
    // or malformed team (the build's own when none is given), both before any
    // system check; then two observations: the first must fit the role and
    // team (else wrongExecutableRole for the right team, wrongTeamIdentifier
    // otherwise) and the second must equal it in every field (else
    // processChangedDuringVerification). Keeps nothing between calls.
    SignedProcessIdentity verify(std::int32_t processID, SignedProcessRole role,
                                      const std::optional<std::string>& expectedTeamIdentifier) const;

private:
    std::shared_ptr<const CodeSigningService> service_;
};

}  // namespace tavro
