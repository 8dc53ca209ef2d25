#pragma once
// An HTTPClient that answers from scripts held in memory, for driving fetch
// code through retries, partial answers and range errors without a server.
// Each script answers its statuses in turn (the last one repeats) with one
// body and one set of headers; ranged 206 answers are sliced from the body.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/http/http_client.h"

namespace tavro {

class MemoryHTTPClient final : public HTTPClient {
public:
    struct Key {
        std::string url;  // the request URL's absolute text
        std::optional<std::int64_t> offset;
        std::optional<std::int64_t> length;

        bool operator==(const Key&) const = default;
        auto operator<=>(const Key&) const = default;
    };

    struct Script {
        std::vector<std::int64_t> statuses;  // answered in turn; the last repeats
        std::string body;
        HTTPHeaders headers;

        bool operator==(const Script&) const = default;
    };

    explicit MemoryHTTPClient(std::map<Key, Script> scripts = {});

    // Registers a script, replacing any under the same key. Without offset
    // and length it answers for the whole resource.
    void add(const std::string& url, std::vector<std::int64_t> statuses, std::string body,
             std::optional<std::int64_t> offset = std::nullopt, std::optional<std::int64_t> length = std::nullopt,
             HTTPHeaders headers = {});

    std::vector<HTTPRequest> requests() const;
    void resetRequests();

    // A wait before every answer; cancellation during it throws CancellationError.
    void setDelayNanoseconds(std::uint64_t nanoseconds) { delayNanoseconds_ = nanoseconds; }
    std::uint64_t delayNanoseconds() const { return delayNanoseconds_; }

    // Called with each request as it arrives, before the delay and outside
    // the client's lock, so a test can act at a known point of a transfer.
    void setArrivalHook(std::function<void(const HTTPRequest&)> hook);

    // Throws CancellationError when the token is stopped. A URL without a
    // script is answered with 404; a script without statuses answers 500.
    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override;
    using HTTPClient::probeData;

private:
    mutable std::mutex mutex_;
    std::map<Key, Script> scripts_;
    std::map<Key, std::int64_t> hits_;
    std::vector<HTTPRequest> requests_;
    std::atomic<std::uint64_t> delayNanoseconds_{0};
    std::function<void(const HTTPRequest&)> arrivalHook_;
};

}  // namespace tavro
