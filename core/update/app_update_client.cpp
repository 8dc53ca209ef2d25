/*
 * Fetches the release feed, verifies its signature and accepts the release only if it is well
 * formed, current and no step backwards. check() runs these stages in a fixed order: request,
 * signature, field rules, comparison with the running version, comparison with the recorded state.
 * The state file carries the highest accepted sequence and the last version from one check to the
 * next, and is written only after the other tests have passed. Failures in the request, envelope,
 * fields or state reading become AppUpdateError.
 */
#include "core/update/app_update_client.h"

#include "core/update/app_update.h"
#include "core/update/signed_update_envelope.h"
#include "core/update/signed_update_state.h"
#include "core/update/update_fetch.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"

namespace tavro {

bool UpdateChecks::isHTTPSURLText(std::string_view text) {
    const auto url = Url::parse(text);
    return url && url->scheme && url->lowercasedScheme() == "https";
}

bool UpdateChecks::isSHA256Text(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::optional<std::string> UpdateChecks::sanitizedBearerToken(const std::optional<std::string>& token) {
    if (!token) return std::nullopt;
    std::string trimmed = text::trimmed(*token);
    // Trimming removes line breaks at the ends only; one left inside would break the Authorization
    // header into two lines, so such a token is dropped and the request goes out without it.
    if (trimmed.empty() || trimmed.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return trimmed;
}

std::int64_t UpdateChecks::epochSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

const WallClock& UpdateChecks::systemClock() {
    static const SystemWallClock clock;
    return clock;
}

AppUpdateClient::AppUpdateClient(HTTPClient& client, UpdateKeyTable trustedKeys,
                                 std::optional<std::filesystem::path> stateURL,
                                 std::optional<std::string> currentVersion, const WallClock& clock)
    : client_(client),
      trustedKeys_(std::move(trustedKeys)),
      stateURL_(std::move(stateURL)),
      currentVersion_(std::move(currentVersion)),
      clock_(clock) {}

AppUpdateClient::AppUpdateClient(HTTPClient& client, UpdateKeyTable trustedKeys,
                                 std::optional<std::filesystem::path> stateURL,
                                 std::optional<std::string> currentVersion)
    : AppUpdateClient(client, std::move(trustedKeys), std::move(stateURL), std::move(currentVersion),
                      UpdateChecks::systemClock()) {}

void AppUpdateClient::validate(const AppRelease& release, std::int64_t nowEpoch) {
    const AppUpdateError bad(AppUpdateError::Case::badFeed);
    if (release.version.empty()) throw bad;
    if (!UpdateChecks::isHTTPSURLText(release.url)) throw bad;
    if (!UpdateChecks::isSHA256Text(release.sha256)) throw bad;
    // The order of the tests matters: both times are known to be positive before they are
    // subtracted below.
    if (release.sequence <= 0 || release.issuedAt <= 0 || release.issuedAt >= release.expiresAt) throw bad;
    // Both are positive here, so the difference cannot overflow.
    if (release.expiresAt - release.issuedAt > AppUpdateLimits::maximumValidity.count()) throw bad;
    // The tolerance allows for a local clock that runs behind. With a tolerance of 300, a release
    // issued at 1000 is accepted from 700 on.
    if (release.issuedAt - AppUpdateLimits::issueClockTolerance.count() > nowEpoch) throw bad;
    // The expiry second itself is already too late: with expiresAt 2000, 1999 passes and 2000 does
    // not. Being tested last, expiredFeed is reported only for a release that is otherwise in
    // order.
    if (nowEpoch >= release.expiresAt) throw AppUpdateError(AppUpdateError::Case::expiredFeed);
}

AppRelease AppUpdateClient::check(const Url& feedURL, const std::optional<std::string>& bearerToken,
                                  std::stop_token token) const {
    // Without keys no signature could be accepted, so the check ends before any request is made.
    if (trustedKeys_.empty()) throw AppUpdateError(AppUpdateError::Case::unconfiguredKeys);

    HTTPHeaders headers;
    // The token is attached for an https feed only, so it does not travel over an unencrypted
    // connection.
    if (const auto sanitized = UpdateChecks::sanitizedBearerToken(bearerToken);
        sanitized && feedURL.lowercasedScheme() == "https") {
        headers.emplace("Authorization", "Bearer " + *sanitized);
    }
    const HTTPResponse response = sendUpdateRequest(
        client_, updateGetRequest(feedURL, std::move(headers)), AppUpdateLimits::feedMaximumBytes,
        AppUpdateLimits::feedTimeout, token, [](const UpdateFetchFailure& failure) {
            // Both branches throw, so a failed fetch does not come back as a response. An engine
            // error counts as a bad feed, the rest as an HTTP failure with its description.
            if (failure.engineError) throw AppUpdateError(AppUpdateError::Case::badFeed);
            throw AppUpdateError::http(failure.description);
        });
    if (!isSuccessStatus(response.status)) throw AppUpdateError::http(httpStatusText(response.status));

    AppRelease release;
    try {
        // Only the payload that verify() returns is parsed, not the response itself. A bad
        // signature and bad JSON both end as badFeed.
        const std::string payload = SignedUpdateEnvelope::verify(response.data, UpdateDomains::appFeed, trustedKeys_);
        release = parseJson(payload).get<AppRelease>();
    } catch (const std::exception&) {
        throw AppUpdateError(AppUpdateError::Case::badFeed);
    }

    validate(release, UpdateChecks::epochSeconds(clock_.now()));

    const AppUpdateError rollback(AppUpdateError::Case::rollbackDetected);
    // An equal version passes, since a feed that still names the running version is the normal
    // up-to-date case.
    if (currentVersion_ && AppUpdate::compare(release.version, *currentVersion_) == std::strong_ordering::less) {
        throw rollback;
    }
    if (!stateURL_) return release;

    const SignedUpdateStateStore store(*stateURL_);
    SignedUpdateState state;
    try {
        state = store.load();
    } catch (const std::exception&) {
        // A state that cannot be loaded stops the check; going on with an empty one would drop the
        // recorded sequence and version.
        throw AppUpdateError(AppUpdateError::Case::badFeed);
    }
    // An equal sequence is accepted because the same release is fetched again on later checks.
    if (release.sequence < state.lastAppSequence) throw rollback;
    if (state.lastAppVersion &&
        AppUpdate::compare(release.version, *state.lastAppVersion) == std::strong_ordering::less) {
        throw rollback;
    }
    // Avoids rewriting the file for a release already on record: with sequence 7 and "1.2" stored,
    // a release 7 with "1.2.0" compares equal and writes nothing, while sequence 8 does.
    const bool alreadyRecorded = state.lastAppVersion && release.sequence == state.lastAppSequence &&
                                 AppUpdate::compare(release.version, *state.lastAppVersion) == std::strong_ordering::equal;
    if (!alreadyRecorded) {
        // Starts from a copy so that whatever else the state holds is saved back unchanged.
        SignedUpdateState raised = state;
        raised.lastAppSequence = std::max(state.lastAppSequence, release.sequence);
        raised.lastAppVersion = release.version;
        // An exception from save() leaves check(), so the release is not returned unless it was
        // recorded.
        store.save(raised);
    }
    return release;
}

}  // namespace tavro
