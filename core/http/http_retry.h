#pragma once
// The one retry loop of repeatable requests. GET and HEAD are repeated after
// a transient transport failure or a 429/5xx answer, with the waits of
// RetryPolicy; every other method is sent once. Failures leave as EngineError,
// cancellation as CancellationError.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "core/http/http_client.h"
#include "core/runtime/sleeper.h"
#include "core/util/clock.h"

namespace tavro {

namespace RetryLimits {
// The time-out of each attempt of a byte-capped request.
inline constexpr double cappedRequestTimeoutSeconds = 120.0;
}  // namespace RetryLimits

class HTTPRetry {
public:
    // Runs before every attempt; what it throws ends the loop unchanged.
    using BeforeAttempt = std::function<void(std::stop_token)>;
    // Makes the request of each attempt, before it is sent: a download can
    // ask a later attempt for only what an earlier one's body did not bring.
    // What it throws ends the loop unchanged; the method of the first
    // request decides whether the loop repeats.
    using AttemptRequest = std::function<HTTPRequest(std::stop_token)>;
    // Told, before the wait, that attempt `attempt` (2 and up) of `attempts`
    // will follow a failed one; what it throws ends the loop unchanged.
    using RetryNotice = std::function<void(int attempt, int attempts)>;

    // Returns the response of the last attempt, whatever its status: a 404,
    // or a 503 when no attempt is left, is the caller's to judge.
    // Throws CancellationError once the token is stopped (checked around
    // every attempt and wait) or the client was cancelled, an EngineError
    // from the client unchanged, and any other failure as EngineError http
    // with the failure's sentence.
    // `clock` dates Retry-After answers.
    static HTTPResponse data(const HTTPRequest& request, HTTPClient& client, Sleeper& sleeper, int maxAttempts,
                             std::optional<std::int64_t> maximumBytes, const BeforeAttempt& beforeAttempt,
                             std::stop_token token, const WallClock& clock, const RetryNotice& onRetry = {});

    // As above with the system's wall clock.
    static HTTPResponse data(const HTTPRequest& request, HTTPClient& client, Sleeper& sleeper, int maxAttempts,
                             std::optional<std::int64_t> maximumBytes = std::nullopt,
                             const BeforeAttempt& beforeAttempt = {}, std::stop_token token = {},
                             const RetryNotice& onRetry = {});

    // The same loop over a request made afresh for every attempt, without a
    // byte cap.
    static HTTPResponse data(const AttemptRequest& attemptRequest, HTTPClient& client, Sleeper& sleeper,
                             int maxAttempts, std::stop_token token, const WallClock& clock,
                             const RetryNotice& onRetry = {});
    static HTTPResponse data(const AttemptRequest& attemptRequest, HTTPClient& client, Sleeper& sleeper,
                             int maxAttempts, std::stop_token token = {}, const RetryNotice& onRetry = {});
};

}  // namespace tavro
