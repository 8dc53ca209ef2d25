/*
 * Every public overload ends in attemptLoop, which asks a callable for the request, sends it and
 * decides between returning, throwing and waiting for another round. A client's exception is kept
 * as a pointer, so it can be sorted by type after the handler has ended. Cancellation is tested
 * before any other verdict, so a stopped caller gets neither a late response nor another attempt.
 */
#include "core/http/http_retry.h"

#include <exception>

#include "core/http/retry_policy.h"
#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {

// Rethrowing is how the stored exception's type is recovered. Types other than these two count as
// permanent.
bool isTransientTransport(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError& error) {
        return error.isTransient();
    } catch (const EngineError& error) {
        return error.isRetryable();
    } catch (...) {
        return false;
    }
}

[[noreturn]] void throwAsEngineError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EngineError&) {
        // A bare throw passes on the same exception object, so its details survive.
        throw;
    } catch (const TransportError& error) {
        throw EngineError::http(error.userMessage()).withDiagnostic(error.diagnostic());
    } catch (const std::exception& error) {
        throw EngineError::http(error.what());
    } catch (...) {
        throw EngineError::http("The request failed.");
    }
}

// The comparison ignores ASCII case, so "get" may be repeated too.
bool isRepeatable(const std::string& method) {
    std::string upper = method;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper == "GET" || upper == "HEAD";
}

template <class NextRequest>
HTTPResponse attemptLoop(const NextRequest& nextRequest, HTTPClient& client, Sleeper& sleeper, int maxAttempts,
                         std::optional<std::int64_t> maximumBytes, std::stop_token token, const WallClock& clock,
                         const HTTPRetry::RetryNotice& onRetry) {
    int attempts = 1;
    for (int attempt = 0;; ++attempt) {
        throwIfCancelled(token);
        // This call stands outside the try block below, so a failure while preparing the request
        // reaches the caller directly and is not retried.
        const HTTPRequest& request = nextRequest(token);
        // The count is fixed in the first round, and a maximum of 0 or less still sends once. With
        // 3 attempts, the zero-based counter reaches the last one at 2.
        if (attempt == 0) attempts = isRepeatable(request.method) ? std::max(maxAttempts, 1) : 1;
        const bool last = attempt + 1 >= attempts;
        // Preparing the request may have taken time, so the token is checked again before sending.
        throwIfCancelled(token);

        std::exception_ptr failure;
        HTTPResponse response;
        try {
            response = maximumBytes ? client.probeData(request, *maximumBytes,
                                                       RetryLimits::cappedRequestTimeoutSeconds, token)
                                    : client.data(request, token);
        } catch (...) {
            failure = std::current_exception();
        }

        if (!failure) {
            throwIfCancelled(token);
            // On the last attempt even a retryable status is returned as a response rather than
            // thrown.
            if (!RetryPolicy::isRetryableStatus(response.status) || last) return response;
            // The counter is zero-based and the notice names the coming attempt: after the first
            // failure of three it reports 2 of 3.
            if (onRetry) onRetry(attempt + 2, attempts);
            const double wait = RetryPolicy::delay(attempt, response.headers, clock.now());
            sleeper.sleep(sleepDuration(wait), token);
            throwIfCancelled(token);
            continue;
        }

        // A stop can surface as a transport failure, so it must be recognised before the transient
        // test, which might otherwise retry it or report it as an HTTP error.
        if (token.stop_requested() || isCancellation(failure)) throw CancellationError();
        if (!isTransientTransport(failure) || last) throwAsEngineError(failure);
        if (onRetry) onRetry(attempt + 2, attempts);
        // Without a response there are no headers to steer the delay, so an empty map is passed.
        const double wait = RetryPolicy::delay(attempt, {}, clock.now());
        sleeper.sleep(sleepDuration(wait), token);
        throwIfCancelled(token);
    }
}

}  // namespace

HTTPResponse HTTPRetry::data(const HTTPRequest& request, HTTPClient& client, Sleeper& sleeper, int maxAttempts,
                             std::optional<std::int64_t> maximumBytes, const BeforeAttempt& beforeAttempt,
                             std::stop_token token, const RetryNotice& onRetry) {
    // The loop holds the clock by reference; a static one is built once and outlives every call.
    static const SystemWallClock systemClock;
    return data(request, client, sleeper, maxAttempts, maximumBytes, beforeAttempt, std::move(token), systemClock,
                onRetry);
}

HTTPResponse HTTPRetry::data(const HTTPRequest& request, HTTPClient& client, Sleeper& sleeper, int maxAttempts,
                             std::optional<std::int64_t> maximumBytes, const BeforeAttempt& beforeAttempt,
                             std::stop_token token, const WallClock& clock, const RetryNotice& onRetry) {
    // Each attempt sends the same request object. Capturing by reference works because the loop
    // finishes before this function returns.
    return attemptLoop(
        [&](std::stop_token t) -> const HTTPRequest& {
            if (beforeAttempt) beforeAttempt(t);
            return request;
        },
        client, sleeper, maxAttempts, maximumBytes, std::move(token), clock, onRetry);
}

HTTPResponse HTTPRetry::data(const AttemptRequest& attemptRequest, HTTPClient& client, Sleeper& sleeper,
                             int maxAttempts, std::stop_token token, const RetryNotice& onRetry) {
    static const SystemWallClock systemClock;
    return data(attemptRequest, client, sleeper, maxAttempts, std::move(token), systemClock, onRetry);
}

HTTPResponse HTTPRetry::data(const AttemptRequest& attemptRequest, HTTPClient& client, Sleeper& sleeper,
                             int maxAttempts, std::stop_token token, const WallClock& clock,
                             const RetryNotice& onRetry) {
    // Lives outside the lambda because the loop keeps a reference to it while sending; the next
    // attempt overwrites it.
    HTTPRequest current;
    return attemptLoop(
        [&](std::stop_token t) -> const HTTPRequest& {
            current = attemptRequest(t);
            return current;
        },
        client, sleeper, maxAttempts, std::nullopt, std::move(token), clock, onRetry);
}

}  // namespace tavro
