#include "core/update/release_identity.h"

#include "core/update/build_constants.h"

namespace tavro {

bool TavroMacOSReleaseIdentityPolicy::isValidTeamIdentifier(std::string_view value) {
    if (value.size() != teamIdentifierLength) return false;
    for (const char c : value) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

std::string TavroMacOSReleaseIdentityError::code() const {
    return kind_ == Case::missingTeamIdentifier ? "missingTeamIdentifier" : "invalidTeamIdentifier";
}

std::string TavroMacOSReleaseIdentityError::userMessage() const { return what(); }

const char* TavroMacOSReleaseIdentityError::what() const noexcept {
    return kind_ == Case::missingTeamIdentifier ? "The Tavro release team identifier is not configured in this build."
                                                : "The compiled Tavro release team identifier is invalid.";
}

std::optional<std::string> TavroMacOSReleaseIdentity::teamIdentifier(std::optional<std::string_view> generated) {
    if (!generated || !TavroMacOSReleaseIdentityPolicy::isValidTeamIdentifier(*generated)) return std::nullopt;
    return std::string(*generated);
}

std::string TavroMacOSReleaseIdentity::requireTeamIdentifier(std::optional<std::string_view> generated) {
    if (!generated) throw TavroMacOSReleaseIdentityError(TavroMacOSReleaseIdentityError::Case::missingTeamIdentifier);
    if (!TavroMacOSReleaseIdentityPolicy::isValidTeamIdentifier(*generated)) {
        throw TavroMacOSReleaseIdentityError(TavroMacOSReleaseIdentityError::Case::invalidTeamIdentifier);
    }
    return std::string(*generated);
}

std::optional<std::string> TavroMacOSReleaseIdentity::teamIdentifier() {
    return teamIdentifier(TavroMacOSReleaseIdentityGenerated::teamIdentifier());
}

std::string TavroMacOSReleaseIdentity::requireTeamIdentifier() {
    return requireTeamIdentifier(TavroMacOSReleaseIdentityGenerated::teamIdentifier());
}

}  // namespace tavro
