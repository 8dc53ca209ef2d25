#pragma once
// The release feed check: fetches the signed release feed, verifies it,
// checks the release record and its validity window, refuses anything older
// than the running build or what the rollback state has already seen, raises
// that state and returns the release. Whether the release is newer than the
// running build is the caller's question (AppUpdate::evaluate).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/http/http_client.h"
#include "core/update/app_release.h"
#include "core/update/app_update_error.h"
#include "core/update/update_signing_keys.h"
#include "core/util/clock.h"
#include "core/util/url.h"

namespace tavro {

namespace AppUpdateLimits {
inline constexpr std::int64_t feedMaximumBytes = 131'072;
inline constexpr std::chrono::seconds feedTimeout{15};
// Longest window from issue to expiry a release may claim.
inline constexpr std::chrono::seconds maximumValidity{7'776'000};
// A release may be issued this far ahead of the local clock.
inline constexpr std::chrono::seconds issueClockTolerance{300};
}  // namespace AppUpdateLimits

namespace UpdateDomains {
// The label the release feed is signed under; the update service signs with
// the same one.
inline constexpr std::string_view appFeed = "tavro-app-update-v1";
}  // namespace UpdateDomains

class AppUpdateClient {
public:
    // `stateURL` absent: no rollback state is read or written.
    // `currentVersion` absent: releases are not compared with the running build.
    // `clock` (default: the system clock) must outlive the client.
    AppUpdateClient(HTTPClient& client, UpdateKeyTable trustedKeys, std::optional<std::filesystem::path> stateURL,
                    std::optional<std::string> currentVersion, const WallClock& clock);
    AppUpdateClient(HTTPClient& client, UpdateKeyTable trustedKeys, std::optional<std::filesystem::path> stateURL,
                    std::optional<std::string> currentVersion);

    // Throws AppUpdateError; a failure to save the state file passes through
    // as the file system gave it (std::system_error, PrivateSnapshotError),
    // and CancellationError when `token` stops the request. An Authorization
    // header is sent only for a non-empty single-line token (trimmed) over an
    // https feed; any other token is left out without an error.
    AppRelease check(const Url& feedURL, const std::optional<std::string>& bearerToken = std::nullopt,
                     std::stop_token token = {}) const;

    // The record checks of a release at `nowEpoch` (seconds since 1970):
    // version, https URL, digest shape, sequence, validity window. Throws
    // AppUpdateError badFeed, or expiredFeed once `nowEpoch` reaches expiry.
    static void validate(const AppRelease& release, std::int64_t nowEpoch);

private:
    HTTPClient& client_;
    UpdateKeyTable trustedKeys_;
    std::optional<std::filesystem::path> stateURL_;
    std::optional<std::string> currentVersion_;
    const WallClock& clock_;
};

namespace UpdateChecks {
// Parses with a scheme that is "https" in any letter case.
bool isHTTPSURLText(std::string_view text);
// Exactly 64 hexadecimal digits of either case.
bool isSHA256Text(std::string_view text);
// A trimmed token without line breaks, or absent.
std::optional<std::string> sanitizedBearerToken(const std::optional<std::string>& token);
// Whole seconds since 1970, truncated toward zero.
std::int64_t epochSeconds(std::chrono::system_clock::time_point time);
// The process's system wall clock.
const WallClock& systemClock();
}  // namespace UpdateChecks

}  // namespace tavro
