#pragma once
// A plain HTTP client for the DASH tests' loopback servers, so the manifest,
// index and segment fetches travel over real sockets. Only http to a
// loopback address is served; anything else throws.

#include <stop_token>

#include "core/http/http_client.h"

namespace tavro::testing {

class DashLoopbackHTTPClient final : public HTTPClient {
public:
    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override;
};

}  // namespace tavro::testing
