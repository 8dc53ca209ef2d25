#pragma once
// Values the build writes into the library. CMake fills them in from its
// cache variables (TAVRO_RELEASE_TEAM_IDENTIFIER, TAVRO_UPDATE_SIGNING_KEYS,
// TAVRO_PUBLIC_HOST, TAVRO_APP_VERSION) through configure_file; the
// generated source lives in the build tree. Everything here is read through
// the types that check it (TavroReleaseIdentity, UpdateSigningKeys,
// PublicURLs); tests pass their own values to those instead.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavro {

namespace TavroReleaseIdentityGenerated {
// The release signing team exactly as the build wrote it, not yet checked;
// absent in a development build.
std::optional<std::string_view> teamIdentifier();
}  // namespace TavroReleaseIdentityGenerated

namespace GeneratedUpdateSigningKeys {
// One trusted key as the build wrote it: its identifier and the 32 raw key
// bytes in standard, padded base64 (44 characters).
struct KeyText {
    std::string_view keyId;
    std::string_view base64Key;
};
// Every key of the build, in the order the build listed them.
std::span<const KeyText> texts();
}  // namespace GeneratedUpdateSigningKeys

namespace BuildInfo {
// The dotted version of this build, compared with offered releases.
std::string_view appVersion();
// The host of the maker's web site and update service.
std::string_view publicHost();
// What this build's requests say they come from: "Tavro/" and the version.
inline std::string userAgent() { return "Tavro/" + std::string(appVersion()); }
}  // namespace BuildInfo

}  // namespace tavro
