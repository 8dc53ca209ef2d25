/*
 * Answers requests from a table in memory, trying the most specific key first: the URL with offset
 * and length, then with the offset alone, then the bare URL. One mutex guards the scripts, their
 * hit counts, the request log and the hook, while the delay is an atomic of its own. A request
 * copies the hook under the lock, runs it and waits without the lock, then locks again to be
 * logged, matched and counted. One cancelled before that second lock leaves no trace in the log or
 * the counts.
 */
#include "core/http/scripted_http_client.h"

#include <algorithm>
#include <charconv>

#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {

// Digits alone are accepted, so "+5", "5 " and "0" all give nothing, as does a number too large
// for 64 bits.
std::optional<std::int64_t> positiveDecimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// Only the header's side is folded, so `lowerName` has to be in lower case already.
bool hasHeaderLowercased(const HTTPHeaders& headers, std::string_view lowerName) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& entry) { return ascii::lowercased(entry.first) == lowerName; });
}

// The end position is inclusive: first 100 and size 50 give "bytes 100-149/". The size must be at
// least 1, or the end would fall before the start.
std::string contentRange(std::int64_t first, std::int64_t size, const std::string& total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(first + size - 1) + "/" + total;
}

}  // namespace

MemoryHTTPClient::MemoryHTTPClient(std::map<Key, Script> scripts) : scripts_(std::move(scripts)) {}

void MemoryHTTPClient::add(const std::string& url, std::vector<std::int64_t> statuses, std::string body,
                           std::optional<std::int64_t> offset, std::optional<std::int64_t> length,
                           HTTPHeaders headers) {
    std::lock_guard lock(mutex_);
    // The key's count in `hits_` is left alone, so a script put under a used key goes on from that
    // position in its statuses.
    scripts_[Key{url, offset, length}] = Script{std::move(statuses), std::move(body), std::move(headers)};
}

std::vector<HTTPRequest> MemoryHTTPClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void MemoryHTTPClient::resetRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void MemoryHTTPClient::setArrivalHook(std::function<void(const HTTPRequest&)> hook) {
    std::lock_guard lock(mutex_);
    arrivalHook_ = std::move(hook);
}

HTTPResponse MemoryHTTPClient::data(const HTTPRequest& request, std::stop_token token) {
    std::function<void(const HTTPRequest&)> hook;
    {
        std::lock_guard lock(mutex_);
        // The copy lets the hook run unlocked; it may then call add() or requests(), which would
        // deadlock if this mutex were still held.
        hook = arrivalHook_;
    }
    if (hook) hook(request);
    if (const auto delay = delayNanoseconds_.load(); delay != 0) {
        // The nanosecond count is signed, so a larger unsigned delay is capped instead of turning
        // negative.
        const auto capped = std::min<std::uint64_t>(delay, static_cast<std::uint64_t>(INT64_MAX));
        sleepOrThrow(token, std::chrono::nanoseconds(static_cast<std::int64_t>(capped)));
    }
    throwIfCancelled(token);

    std::lock_guard lock(mutex_);
    requests_.push_back(request);

    const std::string url = request.url.toString();
    const Key whole{url, std::nullopt, std::nullopt};
    const bool isHead = ascii::lowercased(request.method) == "head";

    const Key* chosen = nullptr;
    bool rangeSpecific = false;
    std::vector<Key> candidates;
    // A HEAD request sees only the whole-resource script, even when it carries a range.
    if (!isHead && request.range) {
        const auto& range = *request.range;
        if (range.length >= 1) candidates.push_back(Key{url, range.offset, range.length});
        candidates.push_back(Key{url, range.offset, std::nullopt});
    }
    candidates.push_back(whole);
    for (const auto& key : candidates) {
        if (scripts_.count(key)) {
            // This points into `candidates`, which must not grow from here on.
            chosen = &key;
            rangeSpecific = !(key == whole);
            break;
        }
    }
    if (!chosen) return HTTPResponse{404, {}, std::nullopt, {}, std::nullopt};

    const Script& script = scripts_.at(*chosen);
    // A key's first use creates a count of 0. With statuses 503, 206 the counts 0, 1 and 2 pick
    // 503, 206 and 206 again.
    std::int64_t& hits = hits_[*chosen];
    // An empty status list is a broken script; answer as a server error
    // rather than invent a success.
    const std::int64_t status =
        script.statuses.empty()
            ? 500
            : script.statuses[static_cast<std::size_t>(
                  std::min<std::int64_t>(hits, static_cast<std::int64_t>(script.statuses.size()) - 1))];
    ++hits;

    HTTPResponse response{status, {}, std::nullopt, script.headers, std::nullopt};
    if (isHead) {
        for (const auto& [name, value] : script.headers) {
            if (ascii::lowercased(name) == "content-length") {
                response.contentLength = positiveDecimal(value);
                break;
            }
        }
        return response;
    }

    const auto bodySize = static_cast<std::int64_t>(script.body.size());
    // A ranged request answered with anything but 206 gets the full body, as from a server that
    // ignores ranges.
    if (status != 206 || !request.range) {
        response.data = script.body;
    } else if (request.range->length <= 0) {
        response.data = script.body;
        if (!script.body.empty() && !hasHeaderLowercased(script.headers, "content-range")) {
            response.headers["Content-Range"] = contentRange(request.range->offset, bodySize, "*");
        }
    } else if (!script.body.empty()) {
        const std::int64_t offset = request.range->offset;
        const std::int64_t start = rangeSpecific ? 0 : offset;
        if (start >= 0 && start < bodySize) {
            const std::int64_t size = std::min(request.range->length, bodySize - start);
            response.data = script.body.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(size));
        }
        // A Content-Range in the script wins, so a test can announce a range that differs from the
        // one asked for.
        if (!response.data.empty() && !hasHeaderLowercased(script.headers, "content-range")) {
            response.headers["Content-Range"] =
                contentRange(offset, static_cast<std::int64_t>(response.data.size()),
                             rangeSpecific ? "*" : std::to_string(bodySize));
        }
    }
    response.contentLength = static_cast<std::int64_t>(response.data.size());
    return response;
}

}  // namespace tavro
