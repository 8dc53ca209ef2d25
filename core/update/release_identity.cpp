/*
 * Decides whether the team identifier generated into the build can be used. Both forms, the one
 * returning an optional and the one that throws, apply the same shape rule and differ only in how
 * they report a bad value. The overloads without arguments pass the build's generated value to
 * those that take one.
 */
#include "core/update/release_identity.h"

#include "core/update/build_constants.h"

namespace tavro {

bool TavroReleaseIdentityPolicy::isValidTeamIdentifier(std::string_view value) {
    if (value.size() != teamIdentifierLength) return false;
    for (const char c : value) {
        // Explicit ASCII ranges keep the answer independent of the locale: "ABCDE1234F" passes,
        // "abcde1234f" fails at its first letter.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

std::string TavroReleaseIdentityError::code() const {
    return kind_ == Case::missingTeamIdentifier ? "missingTeamIdentifier" : "invalidTeamIdentifier";
}

std::string TavroReleaseIdentityError::userMessage() const { return what(); }

const char* TavroReleaseIdentityError::what() const noexcept {
    // String literals need no allocation, which suits noexcept, and the pointer stays valid after
    // the exception is gone.
    return kind_ == Case::missingTeamIdentifier ? "The Tavro release team identifier is not configured in this build."
                                                : "The compiled Tavro release team identifier is invalid.";
}

std::optional<std::string> TavroReleaseIdentity::teamIdentifier(std::optional<std::string_view> generated) {
    if (!generated || !TavroReleaseIdentityPolicy::isValidTeamIdentifier(*generated)) return std::nullopt;
    return std::string(*generated);
}

std::string TavroReleaseIdentity::requireTeamIdentifier(std::optional<std::string_view> generated) {
    // Only an absent value is "missing". An empty string is present, so it fails the length test
    // below and is reported as invalid.
    if (!generated) throw TavroReleaseIdentityError(TavroReleaseIdentityError::Case::missingTeamIdentifier);
    if (!TavroReleaseIdentityPolicy::isValidTeamIdentifier(*generated)) {
        throw TavroReleaseIdentityError(TavroReleaseIdentityError::Case::invalidTeamIdentifier);
    }
    return std::string(*generated);
}

std::optional<std::string> TavroReleaseIdentity::teamIdentifier() {
    return teamIdentifier(TavroReleaseIdentityGenerated::teamIdentifier());
}

std::string TavroReleaseIdentity::requireTeamIdentifier() {
    return requireTeamIdentifier(TavroReleaseIdentityGenerated::teamIdentifier());
}

}  // namespace tavro
