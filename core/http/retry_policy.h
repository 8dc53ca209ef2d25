#pragma once
// How long to wait before repeating a failed request: the server's
// Retry-After when it gave one, otherwise exponential back-off with jitter,
// never more than 30 seconds.

#include <chrono>
#include <optional>
#include <string_view>

#include "core/http/http_headers.h"

namespace tavro {

class RetryPolicy {
public:
    static constexpr double baseDelaySeconds = 1.0;
    static constexpr double maxDelaySeconds = 30.0;
    // A jittered wait lies between this fraction of the back-off and the back-off.
    static constexpr double jitterFloor = 0.75;

    // `attempt` is the zero-based number of the attempt that just failed.
    static double delay(int attempt, const HTTPHeaders& headers, std::chrono::system_clock::time_point now);

    // The wait a Retry-After header asks for: a non-negative finite number
    // of seconds, or the seconds until an HTTP date (0 for a date in the past).
    static std::optional<double> retryAfterSeconds(const HTTPHeaders& headers, std::chrono::system_clock::time_point now);

    // Exact name first, else the first name equal without regard to case.
    static std::optional<std::string> headerValue(const HTTPHeaders& headers, std::string_view name);

    // A status that asks the client to come back later: 429 and every 5xx.
    static bool isRetryableStatus(std::int64_t status);
};

}  // namespace tavro
