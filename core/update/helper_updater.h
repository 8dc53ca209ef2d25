#pragma once
// Keeps yt-dlp and deno up to date without a new application release (only
// builds without a release team do this). check() fetches the signed tool
// manifest, verifies it, checks its fields, validity window and sequence
// against the update state, and writes nothing. install() downloads each
// tool into a private file in the override folder, checks its digest, then,
// under a lock and after checking the manifest's window and sequence once
// more, puts the tools in place and records the manifest in the state.
// Nothing downloaded is executable before its digest matched.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/update/helper_manifest.h"
#include "core/update/helper_updater_error.h"
#include "core/update/update_signing_keys.h"
#include "core/util/clock.h"
#include "core/util/url.h"

namespace tavro {

namespace HelperUpdateLimits {
inline constexpr std::int64_t manifestMaximumBytes = 131'072;
inline constexpr std::chrono::seconds manifestTimeout{15};
inline constexpr std::int64_t toolMaximumBytes = 268'435'456;
inline constexpr std::chrono::seconds maximumValidity{7'776'000};
inline constexpr std::chrono::seconds issueClockTolerance{300};
// How often a waiting install looks whether another one has finished.
inline constexpr std::chrono::milliseconds lockRetryInterval{100};
}  // namespace HelperUpdateLimits

namespace UpdateDomains {
// The label the tool manifest is signed under.
inline constexpr std::string_view helperManifest = "tavro-helper-manifest-v1";
}  // namespace UpdateDomains

class HelperUpdater {
public:
    // Tools are written to `overrideRoot` as "yt-dlp" and "deno" (mode 0755).
    // `stateURL` absent: no rollback protection, no state written. `clock`
    // must outlive the updater.
    HelperUpdater(HTTPClient& client, std::filesystem::path overrideRoot, UpdateKeyTable trustedKeys,
                  std::optional<std::filesystem::path> stateURL, const WallClock& clock);
    HelperUpdater(HTTPClient& client, std::filesystem::path overrideRoot, UpdateKeyTable trustedKeys,
                  std::optional<std::filesystem::path> stateURL);

    // PublicURLs::helperManifest.
    static const Url& manifestURL();

    // The accepted manifest. Throws HelperUpdaterError and CancellationError;
    // writes nothing.
    HelperManifest check(const Url& manifestURL, std::stop_token token = {}) const;

    // Installs the tools of a manifest check() accepted. Throws
    // HelperUpdaterError (expiredManifest when the window closed since the
    // check; rollbackDetected when the state moved past this manifest, with
    // the tools left as they were), CancellationError, and the file
    // system's and the state store's own errors unchanged.
    void install(const HelperManifest& manifest, std::stop_token token = {}) const;

    // Field and window checks at `nowEpoch`. Throws HelperUpdaterError
    // badManifest, or expiredManifest once `nowEpoch` reaches expiry.
    static void validate(const HelperManifest& manifest, std::int64_t nowEpoch);
    // SHA-256 (lower-case hexadecimal) of the manifest's canonical JSON:
    // compact, sorted keys, absent deno fields left out, "/" as "\/".
    static std::string canonicalDigest(const HelperManifest& manifest);

private:
    HTTPClient& client_;
    std::filesystem::path overrideRoot_;
    UpdateKeyTable trustedKeys_;
    std::optional<std::filesystem::path> stateURL_;
    const WallClock& clock_;
};

}  // namespace tavro
