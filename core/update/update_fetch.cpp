/*
 * Builds a GET and sends it once, sorting what the client throws: cancellation and the size-limit
 * error leave unchanged, and the other failures reach `fail` as an UpdateFetchFailure. `fail` runs
 * inside a handler, so what it throws leaves sendUpdateRequest directly and is not caught by the
 * handlers that follow.
 */
#include "core/update/update_fetch.h"

#include <limits>
#include <stdexcept>

#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {

HTTPRequest updateGetRequest(const Url& url, HTTPHeaders headers) {
    HTTPRequest request;
    request.url = url;
    request.headers = std::move(headers);
    request.method = "GET";
    return request;
}

HTTPResponse sendUpdateRequest(HTTPClient& client, const HTTPRequest& request, std::int64_t maximumBytes,
                               std::optional<std::chrono::seconds> timeout, const std::stop_token& token,
                               const std::function<void(const UpdateFetchFailure&)>& fail) {
    const double seconds =
        timeout ? static_cast<double>(timeout->count()) : std::numeric_limits<double>::infinity();
    try {
        return client.probeData(request, maximumBytes, seconds, token);
    } catch (const CancellationError&) {
        // CancellationError and UpdateBodyTooLarge both derive from std::exception, so their
        // handlers must stay ahead of the general one, or they would be mapped like ordinary
        // failures.
        throw;
    } catch (const UpdateBodyTooLarge&) {
        throw;
    } catch (const BodyOverCapError& error) {
        fail({true, true, error.message()});
    } catch (const EngineError& error) {
        // An EngineError can also stand for a cancellation, which must not reach `fail`.
        if (isCancellation(error)) throw;
        fail({true, false, error.message()});
    } catch (const TransportError& error) {
        fail({false, false, error.userMessage()});
    } catch (const std::exception& error) {
        fail({false, false, error.what()});
    }
    // `fail` always throws; reaching here is a defect of the caller.
    throw std::logic_error("update fetch failure was not mapped");
}

std::string httpStatusText(std::int64_t status) { return "HTTP " + std::to_string(status); }

bool isSuccessStatus(std::int64_t status) { return status >= 200 && status <= 299; }

}  // namespace tavro
