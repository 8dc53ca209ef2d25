/*
 * Gives fetch tests repeatable content, a client scripted by a function, and a check of digests. A
 * test typically makes a body with fetchPatternBody, wraps it in rangedResourceHandler and passes
 * that to FunctionHTTPClient, which records each request before the handler answers it.
 * isDigestOfFile then compares a digest with the bytes and attributes of the file on disk.
 */
#include "tests/support/fetch_test_support.h"

#include <algorithm>
#include <system_error>

#include "core/util/crypto.h"
#include "tests/support/file_contents.h"

namespace tavro::testkit {

std::string fetchPatternBody(std::int64_t size, unsigned seed) {
    std::string body(static_cast<std::size_t>(size), '\0');
    std::uint32_t state = 2166136261u ^ seed;
    for (auto& c : body) {
        // The arithmetic wraps modulo 2^32. The top byte is used because the low bits of such a
        // sequence repeat after short periods. The same seed gives the same bytes, and a shorter
        // body is a prefix of a longer one.
        state = state * 16777619u + 0x9E3779B9u;
        c = static_cast<char>(state >> 24);
    }
    return body;
}

::testing::AssertionResult isDigestOfFile(const std::optional<FileDigest>& digest, const std::filesystem::path& file) {
    if (!digest) return ::testing::AssertionFailure() << "no digest of " << file;
    const std::string actual = sha256Hex(readFile(file));
    if (digest->sha256 != actual) {
        return ::testing::AssertionFailure() << "digest " << digest->sha256 << ", file " << actual;
    }
    std::error_code error;
    if (digest->attributes != readFileAttributes(file, error)) {
        return ::testing::AssertionFailure() << "the digest was read with other attributes than " << file << " has";
    }
    return ::testing::AssertionSuccess();
}

HTTPResponse FunctionHTTPClient::data(const HTTPRequest& request, std::stop_token token) {
    {
        // The lock covers only the recording. The handler runs without it, so it may block or call
        // requests() while other threads send theirs.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    return handler_(request, token);
}

std::vector<HTTPRequest> FunctionHTTPClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

HTTPResponse fetchPartialAnswer(const std::string& resource, std::int64_t offset, std::int64_t length,
                                HTTPHeaders headers, bool starTotal) {
    const auto size = static_cast<std::int64_t>(resource.size());
    // A length of 0 or less means up to the end, and a longer one is cut there. For 10 bytes,
    // offset 4 and length 20, end is 10: six bytes are sent as "bytes 4-9/10". The offset must not
    // be past the end, or substr throws.
    const std::int64_t end = length > 0 ? std::min(size, offset + length) : size;
    HTTPResponse response;
    response.status = 206;
    response.data = resource.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset));
    response.contentLength = static_cast<std::int64_t>(response.data.size());
    headers["Content-Range"] = "bytes " + std::to_string(offset) + "-" + std::to_string(end - 1) + "/" +
                               (starTotal ? std::string("*") : std::to_string(size));
    response.headers = std::move(headers);
    return response;
}

FunctionHTTPClient::Handler rangedResourceHandler(const std::string& resource, HTTPHeaders headers) {
    // The resource is captured by reference and must outlive the handler; the headers are copied.
    return [&resource, headers](const HTTPRequest& request, std::stop_token) {
        const auto size = static_cast<std::int64_t>(resource.size());
        if (request.method == "HEAD") {
            HTTPHeaders head = headers;
            head["Content-Length"] = std::to_string(size);
            return HTTPResponse{.status = 200, .contentLength = size, .headers = head};
        }
        if (request.range) return fetchPartialAnswer(resource, request.range->offset, request.range->length, headers);
        return HTTPResponse{.status = 200, .data = resource, .contentLength = size, .headers = headers};
    };
}

}  // namespace tavro::testkit
