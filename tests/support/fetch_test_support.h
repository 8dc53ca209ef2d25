#pragma once
// Helpers of the fetch tests: deterministic bodies, and a client whose
// answers a test writes as a function.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/http_client.h"
#include "core/model/file_digest.h"

namespace tavro::testkit {

// `size` bytes that differ from position to position, so a byte in the
// wrong place shows.
std::string fetchPatternBody(std::int64_t size, unsigned seed = 1);

// Success when `digest` is present and is the SHA-256 of the file now at
// `file`, read with the attributes the file has now.
::testing::AssertionResult isDigestOfFile(const std::optional<FileDigest>& digest, const std::filesystem::path& file);

// A client that answers through a function; records every request.
class FunctionHTTPClient final : public HTTPClient {
public:
    using Handler = std::function<HTTPResponse(const HTTPRequest&, std::stop_token)>;
    explicit FunctionHTTPClient(Handler handler) : handler_(std::move(handler)) {}

    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override;
    std::vector<HTTPRequest> requests() const;

private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<HTTPRequest> requests_;
};

// A 206 answer for `range` of `resource`, with Content-Range naming `total`
// ("*" when absent) and the given extra headers.
HTTPResponse fetchPartialAnswer(const std::string& resource, std::int64_t offset, std::int64_t length,
                                HTTPHeaders headers = {}, bool starTotal = false);

// Answers as a server of `resource` that honours ranges: HEAD with 200 and
// its size, a ranged GET with fetchPartialAnswer (an open range to the
// end), a plain GET with 200 and the whole resource; every answer carries
// `headers`. The resource is read at each request, so a test may change it.
FunctionHTTPClient::Handler rangedResourceHandler(const std::string& resource, HTTPHeaders headers);

}  // namespace tavro::testkit
