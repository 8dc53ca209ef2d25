#pragma once
// The production HTTPClient, on libcurl. One client serves the whole
// application: it reads the proxy setting of the moment before every request,
// reuses connections across requests, follows redirects itself so the
// source's cookie and Authorization never reach another site, and can make
// copies that stream a body straight into a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/http/curl_session.h"
#include "core/http/http_client.h"
#include "core/http/resolved_proxy.h"

namespace tavro {

namespace SystemHTTPLimits {
// Redirects followed for one request before it fails.
inline constexpr int maximumRedirects = 16;
}  // namespace SystemHTTPLimits

class SystemHTTPClient final : public HTTPClient {
public:
    // Called before every request, from any thread; absent keeps the
    // system's proxy variables.
    using ProxyProvider = std::function<std::optional<ResolvedProxy>()>;
    // Bytes written to the file so far and the announced length (0 when the
    // server announced none); called after every chunk.
    using ByteCallback = std::function<void(std::int64_t written, std::int64_t announced)>;
    // Judges the final head of an answer whose body is about to go to a
    // file, before a byte of it is written: false keeps no body.
    using HeadCheck = std::function<bool(std::int64_t status, const HTTPHeaders& headers)>;

    struct StreamOptions {
        // The file that receives the body; absent for an anonymous request
        // that keeps its (capped) body in memory.
        std::optional<std::filesystem::path> file;
        // True: only a 206 answer goes to the file; a 200 is returned without
        // its body. False: a 200 goes to the file, and so does a 206.
        bool rangesOnly = true;
        // No cookie, no body, only If-Range of the request's headers, no
        // redirects: what a browser handed over must not gain credentials.
        bool anonymousBrowserRoute = false;
        // An HTML answer is returned without its body instead of being written.
        bool rejectUnexpectedHTML = false;
        ByteCallback onBytes;
        // A 206 answer to a ranged request is written into this file from
        // the request's offset on, the file's other bytes kept, instead of
        // into `file`; one whose Content-Range starts elsewhere keeps no
        // body. Needs `file`, which still takes a 200.
        std::optional<std::filesystem::path> rangeFile;
        HeadCheck checkHead;
    };

    // A client with a session of its own. With a provider, a change of proxy
    // replaces the session, so connections made through the old proxy are
    // closed once their transfers end.
    explicit SystemHTTPClient(HTTPSessionConfiguration configuration = {}, ProxyProvider proxyProvider = {});
    // A client over the given session, which it never replaces; the
    // provider's proxy still applies to each request.
    explicit SystemHTTPClient(std::shared_ptr<CurlSession> session, ProxyProvider proxyProvider = {});

    // Copies that share this client's session and connections.
    SystemHTTPClient streamingTo(std::filesystem::path file, bool rangesOnly = true, bool rejectUnexpectedHTML = false,
                                 ByteCallback onBytes = {}) const;
    SystemHTTPClient forBrowserRouting(std::optional<std::filesystem::path> file, bool rangesOnly = false,
                                       ByteCallback onBytes = {}) const;
    SystemHTTPClient streaming(StreamOptions options) const;

    // Follows redirects. A plain client keeps the body in memory, up to a
    // fixed cap; a streaming copy writes it to its file and has no deadline.
    HTTPResponse data(const HTTPRequest& request, std::stop_token token) override;
    // The cap applies while the body arrives, the time-out is a hard
    // deadline for the whole call. Throws TransportError timedOut at the
    // deadline, CancellationError when the token stops, EngineError
    // badManifest past the cap.
    HTTPResponse probeData(const HTTPRequest& request, std::int64_t maximumBytes, double timeoutSeconds,
                           std::stop_token token) override;

    const std::optional<StreamOptions>& options() const { return options_; }
    // The session the next request with this proxy would use.
    std::shared_ptr<CurlSession> sessionFor(const std::optional<ResolvedProxy>& proxy) const;

private:
    class SessionBox;
    SystemHTTPClient(std::shared_ptr<SessionBox> box, std::optional<StreamOptions> options);

    HTTPResponse perform(const HTTPRequest& request, std::int64_t maximumBytes,
                         std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token token) const;

    std::shared_ptr<SessionBox> box_;
    std::optional<StreamOptions> options_;
};

}  // namespace tavro
