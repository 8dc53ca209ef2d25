#pragma once
// The client through which probing reads manifests and probe answers: every
// plain fetch made through it is capped, so a hostile or broken server cannot
// make the probe hold an unbounded body.

#include <cstdint>

#include "core/http/http_client.h"

namespace tavro {

namespace ProbeFetch {
inline constexpr std::int64_t maximumBytes = 8 * 1024 * 1024;
inline constexpr double timeoutSeconds = 60.0;
}  // namespace ProbeFetch

class ProbeHTTPClient final : public HTTPClient {
public:
    explicit ProbeHTTPClient(HTTPClient& client) : client_(client) {}

    // The wrapped client's capped fetch with the probe's cap and time-out.
    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override;
    // The default capped fetch over data() above, so the smaller cap wins.
    using HTTPClient::probeData;

    HTTPClient& client() const { return client_; }

private:
    HTTPClient& client_;
};

}  // namespace tavro
