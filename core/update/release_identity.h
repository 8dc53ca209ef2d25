#pragma once
// The release signing team of this build: the one thing that tells a signed
// release build from any other build. A release build looks its tools up
// inside its own install folder only and expects an update to carry the same
// team; a development build (no team, or a team the build wrote in the wrong
// shape) does neither.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

namespace TavroReleaseIdentityPolicy {
inline constexpr std::size_t teamIdentifierLength = 10;
// Exactly ten bytes, each an ASCII digit or upper-case letter. Nothing is
// trimmed or case-folded first.
bool isValidTeamIdentifier(std::string_view value);
}  // namespace TavroReleaseIdentityPolicy

class TavroReleaseIdentityError : public std::exception {
public:
    enum class Case { missingTeamIdentifier, invalidTeamIdentifier };

    explicit TavroReleaseIdentityError(Case kind) : kind_(kind) {}

    Case kind() const { return kind_; }
    std::string code() const;
    std::string userMessage() const;
    const char* what() const noexcept override;
    bool operator==(const TavroReleaseIdentityError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

namespace TavroReleaseIdentity {
// The build's team when it is present and well formed; absent otherwise.
std::optional<std::string> teamIdentifier();
// The build's team, or TavroReleaseIdentityError: missingTeamIdentifier
// when the build has none, invalidTeamIdentifier when it breaks the shape rule.
std::string requireTeamIdentifier();

// The same answers for a given generated value, for checking other builds'
// values (and for tests).
std::optional<std::string> teamIdentifier(std::optional<std::string_view> generated);
std::string requireTeamIdentifier(std::optional<std::string_view> generated);
}  // namespace TavroReleaseIdentity

}  // namespace tavro
