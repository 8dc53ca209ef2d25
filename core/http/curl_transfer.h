#pragma once
// One request-and-answer on libcurl, without following redirects: the hop
// loop above it decides every redirect itself so credentials can be scoped
// per hop. The body goes to memory under a cap or straight into a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/http/credential_redirect_delegate.h"
#include "core/http/curl_session.h"
#include "core/http/http_response.h"

namespace tavro {

namespace TransferLimits {
// A redirect's own body is read (and dropped) up to this so its connection
// can serve the next hop; a longer one is cut off.
inline constexpr std::int64_t redirectBodyMaximumBytes = 64 * 1024;
// How often a transfer looks at its stop token and deadline while waiting.
inline constexpr std::chrono::milliseconds pollInterval{100};
// libcurl reads 16 KiB at a time by default, which on a fast link means a
// wait, a read and a write callback for every 16 KiB of a download.
inline constexpr long receiveBufferBytes = 512 * 1024;
}  // namespace TransferLimits

namespace TransferMessages {
inline constexpr const char* fileNotPrepared = "Could not prepare the browser download file on disk.";
inline constexpr const char* bodyTooLargeForMemory = "The server's answer is too large to hold in memory.";
}  // namespace TransferMessages

// Which proxy one transfer goes through.
struct TransferProxy {
    enum class Kind {
        environment,    // the system's proxy variables (http_proxy, https_proxy, no_proxy, ...)
        none,           // a direct connection, whatever the environment says
        http,           // one HTTP proxy for plain and secure requests (tunnelled)
        socks5,         // names resolved here
        socks5Hostname  // names resolved by the proxy
    };
    Kind kind = Kind::environment;
    std::string host;  // without brackets
    std::int64_t port = 0;
    // Only ever set for the configured manual proxy itself.
    std::optional<ProxyCredential> credential;

    // Part of the key that picks a pooled handle.
    std::string key() const;
};

struct TransferRequest {
    std::string url;  // absolute http or https, without user information
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;  // already checked
    std::optional<std::string> body;
    TransferProxy proxy;
    // Scheme, host and port: which pooled connection fits.
    std::string origin;
};

struct TransferBodyRules {
    std::int64_t maximumBytes = HTTPSessionLimits::memoryBodyMaximumBytes;
    std::optional<std::int64_t> rangeBytes;  // the request's range length
    std::optional<std::filesystem::path> streamFile;
    bool rangesOnly = false;
    bool rejectUnexpectedHTML = false;
    std::function<void(std::int64_t written, std::int64_t announced)> onBytes;
    // A 206 answer whose Content-Range starts at `rangeOffset` goes into
    // `rangeFile` from that offset on, the file's other bytes kept, instead
    // of into `streamFile`; one that starts elsewhere keeps no body. Both or
    // neither are set, and only with `streamFile`.
    std::optional<std::filesystem::path> rangeFile;
    std::optional<std::int64_t> rangeOffset;
    // Called with the final head of an answer whose body is about to go to a
    // file, before a byte of it is written. False keeps no body: the answer
    // comes back without one. What it throws ends the transfer.
    std::function<bool(std::int64_t status, const HTTPHeaders& headers)> checkHead;
    // A 3xx answer with a Location ends the hop as a redirect to follow.
    bool followRedirects = false;
};

struct TransferResult {
    HTTPResponse response;
    std::optional<std::string> location;  // set when the hop is a redirect to follow
};

// Throws TransportError (transport, TLS, idle time-out, deadline),
// CancellationError, BodyOverCapError, EngineError (file preparation, memory)
// and
// std::system_error (writing or closing the body file).
TransferResult runTransfer(CurlSession& session, const TransferRequest& request, const TransferBodyRules& rules,
                           std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token token);

// True for a Content-Type of text/html or application/xhtml+xml, whatever
// its parameters.
bool isUnexpectedHTML(const HTTPHeaders& headers);

}  // namespace tavro
