#pragma once
// The one GET of the update code: a request without range or body sent once
// through the client's capped fetch. Cancellation passes through unchanged;
// every other failure is handed to the caller's mapping, which throws the
// caller's own error.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/http/http_client.h"

namespace tavro {

struct UpdateFetchFailure {
    // The client refused the answer as an engine error.
    bool engineError = false;
    // That engine error was the client's cap on the body.
    bool overCap = false;
    // The failure's sentence as the client gave it.
    std::string description;
};

// Thrown when a body goes past its cap, whether the client or the update
// code noticed first. Passes through the failure mapping unchanged.
class UpdateBodyTooLarge : public std::exception {
public:
    const char* what() const noexcept override { return "The download exceeds its size limit."; }
};

// A GET of `url` with `headers`.
HTTPRequest updateGetRequest(const Url& url, HTTPHeaders headers = {});

// Sends `request` through probeData. `timeout` absent leaves the transfer to
// the client's idle limit instead of a deadline for the whole answer.
// `fail` must throw; it is called for every failure but cancellation.
HTTPResponse sendUpdateRequest(HTTPClient& client, const HTTPRequest& request, std::int64_t maximumBytes,
                               std::optional<std::chrono::seconds> timeout, const std::stop_token& token,
                               const std::function<void(const UpdateFetchFailure&)>& fail);

// "HTTP " followed by the status in decimal.
std::string httpStatusText(std::int64_t status);

bool isSuccessStatus(std::int64_t status);

}  // namespace tavro
