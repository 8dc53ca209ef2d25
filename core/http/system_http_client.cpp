/*
 * Sends requests through libcurl and walks redirects one hop at a time, so each new target is
 * checked before it is contacted. Plain and probing calls meet in one routine that reads the proxy
 * once, picks the session for it, then loops over building the wire request, running the transfer
 * and asking the redirect delegate for the next request. Streaming copies share one session box
 * with their parent, so a proxy change noticed by one applies to the later requests of all. The
 * stream options belong to each copy and become the body rules of its transfers.
 */
#include "core/http/system_http_client.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "core/http/credential_redirect_delegate.h"
#include "core/http/curl_transfer.h"
#include "core/http/transport_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {


// The scan goes on after a match because names differing only in case can stand side by side.
void removeHeader(HTTPHeaders& headers, std::string_view name) {
    for (auto it = headers.begin(); it != headers.end();) {
        it = ascii::equalsIgnoringCase(it->first, name) ? headers.erase(it) : std::next(it);
    }
}

// Only web URLs leave the machine, checked before any connection is made.
void requireWebURL(const Url& url) {
    const std::string scheme = url.lowercasedScheme();
    if ((scheme != "http" && scheme != "https") || url.lowercasedHost().empty()) {
        throw TransportError(TransportError::Case::badURL);
    }
}

TransferProxy transferProxy(const std::optional<ResolvedProxy>& proxy) {
    TransferProxy result;
    if (!proxy) return result;
    std::optional<ConnectionProxyDictionary> dictionary;
    try {
        dictionary = proxy->connectionProxyDictionary();
    } catch (const ProxyConfigurationError& error) {
        // Rethrown as a transport error, so a bad proxy setting reaches the caller in the same
        // form as other failed requests.
        throw TransportError(TransportError::Case::invalidProxy, error.userMessage());
    }
    if (!dictionary) return result;  // the system's proxy settings
    // An empty dictionary is not the same as an absent one: it asks for a direct connection,
    // whatever the system's settings say.
    if (dictionary->empty()) {
        result.kind = TransferProxy::Kind::none;
        return result;
    }
    const auto& configuration = proxy->configuration;
    switch (configuration.scheme) {
        case ProxyScheme::http:
        case ProxyScheme::https: result.kind = TransferProxy::Kind::http; break;
        // The two SOCKS kinds stay apart because they differ in who looks up the target's host
        // name: this side for socks5, the proxy for socks5h.
        case ProxyScheme::socks5: result.kind = TransferProxy::Kind::socks5; break;
        case ProxyScheme::socks5h: result.kind = TransferProxy::Kind::socks5Hostname; break;
    }
    result.host = configuration.normalizedHost();
    result.port = configuration.port;
    // libcurl answers the proxy's challenge itself; it gets the credential
    // only when our rule would hand it to this very proxy.
    const AuthChallenge challenge{false, ProxyProtectionSpace{true, result.host, result.port}, 0};
    const auto answer = CredentialRedirectDelegate::handleAuthChallenge(challenge, proxy);
    if (answer.disposition == AuthChallengeDisposition::useCredential) result.credential = answer.credential;
    return result;
}

TransferRequest transferRequest(const HTTPRequest& request, const TransferProxy& proxy) {
    requireWebURL(request.url);
    // Checked before anything is sent, because a line break inside a value would start a new
    // header on the wire.
    for (const auto& [name, value] : request.headers) {
        if (!isValidHeaderName(name) || !isValidHeaderValue(value)) {
            throw TransportError(TransportError::Case::other, "a request header holds a line break or an invalid name");
        }
    }
    Url wire = request.url;
    // Credentials in a URL are never sent as a login of their own.
    wire.user.reset();
    wire.password.reset();
    // A fragment has meaning only to the client and is not part of an HTTP request.
    wire.fragment.reset();

    TransferRequest result;
    result.url = wire.toString();
    result.method = request.method;
    result.body = request.body;
    result.proxy = proxy;
    // Scheme and host are lower-cased so that spelling does not split one origin in two; port 0
    // stands for a URL that yields none.
    result.origin = request.url.lowercasedScheme() + "://" + request.url.lowercasedHost() + ":" +
                    std::to_string(request.url.effectivePort().value_or(0));
    for (const auto& [name, value] : request.headers) {
        // With a range set, the caller's own versions are dropped so that the pair added below is
        // the only one.
        if (request.range && (ascii::equalsIgnoringCase(name, "Range") || ascii::equalsIgnoringCase(name, "Accept-Encoding"))) continue;
        result.headers.emplace_back(name, value);
    }
    if (request.range) {
        // Byte positions count within the encoded body, so a compressed answer would make the
        // offsets refer to different bytes.
        result.headers.emplace_back("Accept-Encoding", "identity");
        result.headers.emplace_back("Range", rangeHeaderValue(*request.range));
    }
    return result;
}

// The request a redirect proposes: the same request at the new URL, turned
// into a GET where browsers do so.
HTTPRequest proposedRedirect(const HTTPRequest& current, Url target, std::int64_t status) {
    // The copy keeps the range and the remaining headers; which of them may go to the new site is
    // left to the delegate.
    HTTPRequest next = current;
    next.url = std::move(target);
    next.url.fragment.reset();
    // A 303 turns a PUT into a GET but a 302 leaves it a PUT; 307 and 308 change no method.
    const bool toGet = (status == 303 && !ascii::equalsIgnoringCase(current.method, "HEAD")) ||
                       ((status == 301 || status == 302) && ascii::equalsIgnoringCase(current.method, "POST"));
    if (toGet) {
        next.method = "GET";
        next.body.reset();
        // These two described the body that was just dropped.
        removeHeader(next.headers, "Content-Type");
        removeHeader(next.headers, "Content-Length");
    }
    return next;
}

}  // namespace

// Holds the session shared by a client and its copies, together with the proxy it was last chosen
// for. A session is replaced only when the box owns it and the proxy differs from the last one.
class SystemHTTPClient::SessionBox {
public:
    // `base` is copied first and moved last, which relies on `base_` being declared before
    // `current_`.
    SessionBox(std::shared_ptr<CurlSession> base, bool ownsSession, ProxyProvider provider)
        : base_(base), ownsSession_(ownsSession), provider_(std::move(provider)), current_(std::move(base)) {}

    // Runs outside the mutex, so simultaneous requests may call the provider at the same time.
    std::optional<ResolvedProxy> proxy() const { return provider_ ? provider_() : std::nullopt; }

    std::shared_ptr<CurlSession> sessionFor(const std::optional<ResolvedProxy>& proxy) {
        // No lock is needed here, as `base_` never changes after construction.
        if (!ownsSession_) return base_;
        std::lock_guard lock(mutex_);
        if (!hasAppliedProxy_) {
            // libcurl sets the proxy per request, so the first proxy needs no
            // session of its own.
            hasAppliedProxy_ = true;
            lastAppliedProxy_ = proxy;
        } else if (!(proxy == lastAppliedProxy_)) {
            // Transfers still running keep the old session alive until they
            // end; its connections through the old proxy then close.
            current_ = std::make_shared<CurlSession>(base_->configuration());
            // Only the latest proxy is remembered: for the sequence A, B, A the return to A makes
            // a third session and does not go back to the first.
            lastAppliedProxy_ = proxy;
        }
        return current_;
    }

private:
    std::mutex mutex_;
    // Kept even after a replacement, because every new session is built from its configuration.
    const std::shared_ptr<CurlSession> base_;
    const bool ownsSession_;
    const ProxyProvider provider_;
    std::shared_ptr<CurlSession> current_;
    std::optional<ResolvedProxy> lastAppliedProxy_;
    // Tells "no request yet" from "the last request had no proxy", which an empty
    // `lastAppliedProxy_` alone cannot.
    bool hasAppliedProxy_ = false;
};

SystemHTTPClient::SystemHTTPClient(HTTPSessionConfiguration configuration, ProxyProvider proxyProvider) {
    // Read before the provider is moved away below. Without a provider the proxy cannot change, so
    // the session never needs replacing.
    const bool owns = static_cast<bool>(proxyProvider);
    box_ = std::make_shared<SessionBox>(std::make_shared<CurlSession>(std::move(configuration)), owns,
                                        std::move(proxyProvider));
}

SystemHTTPClient::SystemHTTPClient(std::shared_ptr<CurlSession> session, ProxyProvider proxyProvider)
    : box_(std::make_shared<SessionBox>(std::move(session), false, std::move(proxyProvider))) {}

SystemHTTPClient::SystemHTTPClient(std::shared_ptr<SessionBox> box, std::optional<StreamOptions> options)
    : box_(std::move(box)), options_(std::move(options)) {}

SystemHTTPClient SystemHTTPClient::streamingTo(std::filesystem::path file, bool rangesOnly, bool rejectUnexpectedHTML,
                                               ByteCallback onBytes) const {
    // The range file and the head check stay empty here; only streaming() can set them.
    return SystemHTTPClient(box_, StreamOptions{std::move(file), rangesOnly, false, rejectUnexpectedHTML,
                                                std::move(onBytes)});
}

SystemHTTPClient SystemHTTPClient::forBrowserRouting(std::optional<std::filesystem::path> file, bool rangesOnly,
                                                     ByteCallback onBytes) const {
    return SystemHTTPClient(box_, StreamOptions{std::move(file), rangesOnly, true, false, std::move(onBytes)});
}

SystemHTTPClient SystemHTTPClient::streaming(StreamOptions options) const {
    return SystemHTTPClient(box_, std::move(options));
}

std::shared_ptr<CurlSession> SystemHTTPClient::sessionFor(const std::optional<ResolvedProxy>& proxy) const {
    // This is more than a look: it records the proxy as applied and may replace the session, just
    // as a request would.
    return box_->sessionFor(proxy);
}

HTTPResponse SystemHTTPClient::data(const HTTPRequest& request, std::stop_token token) {
    // The session's memory cap applies in the transfer itself.
    return perform(request, std::numeric_limits<std::int64_t>::max(), std::nullopt, std::move(token));
}

HTTPResponse SystemHTTPClient::probeData(const HTTPRequest& request, std::int64_t maximumBytes,
                                         double timeoutSeconds, std::stop_token token) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // An infinite or not-a-number time-out means no deadline. The clamp keeps the conversion
    // within the clock's range, and a negative value becomes a deadline that has already come.
    if (std::isfinite(timeoutSeconds)) {
        const double bounded = std::clamp(timeoutSeconds, 0.0, 1.0e9);
        deadline = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
    }
    return perform(request, maximumBytes, deadline, std::move(token));
}

HTTPResponse SystemHTTPClient::perform(const HTTPRequest& request, std::int64_t maximumBytes,
                                       std::optional<std::chrono::steady_clock::time_point> deadline,
                                       std::stop_token token) const {
    // Tested first, so a stopped request neither calls the provider nor switches the session.
    throwIfCancelled(token);
    // Read once for the whole call, so the session, the delegate and every hop agree even if the
    // setting changes meanwhile.
    const std::optional<ResolvedProxy> proxy = box_->proxy();
    const std::shared_ptr<CurlSession> session = box_->sessionFor(proxy);
    const bool anonymous = options_ && options_->anonymousBrowserRoute;

    HTTPRequest current = request;
    if (anonymous) {
        current.body.reset();
        // Built up from nothing, so a header not named here is left out. The range survives
        // because it is a field of the request, not a header.
        HTTPHeaders kept;
        for (const auto& [name, value] : request.headers) {
            if (ascii::equalsIgnoringCase(name, "If-Range")) kept.emplace(name, value);
        }
        current.headers = std::move(kept);
    }
    // A request with a body does not follow redirects, so its body is not sent on to another
    // address.
    const bool allowsRedirects = !current.body && !anonymous;
    // Created after the headers were reduced, so an anonymous request has no Authorization for it
    // to carry along.
    CredentialRedirectDelegate delegate(current.url, headerValue(current.headers, "Authorization"), proxy);
    const TransferProxy proxySetting = transferProxy(proxy);

    TransferBodyRules rules;
    // A negative cap counts as zero.
    rules.maximumBytes = std::max<std::int64_t>(maximumBytes, 0);
    if (current.range) rules.rangeBytes = current.range->length;
    if (options_) {
        rules.streamFile = options_->file;
        rules.rangesOnly = options_->rangesOnly;
        rules.rejectUnexpectedHTML = options_->rejectUnexpectedHTML;
        rules.onBytes = options_->onBytes;
        rules.checkHead = options_->checkHead;
        // Without a range there is no offset to write at, so the body then falls under the rules
        // for `file`.
        if (options_->file && options_->rangeFile && current.range) {
            rules.rangeFile = options_->rangeFile;
            rules.rangeOffset = current.range->offset;
        }
    }
    rules.followRedirects = allowsRedirects;

    for (int hop = 0;; ++hop) {
        // Rebuilt on every hop, so the URL and header checks and the removal of URL credentials
        // apply to redirect targets too. All hops share one deadline.
        const TransferRequest wire = transferRequest(current, proxySetting);
        TransferResult result = runTransfer(*session, wire, rules, deadline, token);
        if (!result.location) return std::move(result.response);
        // With a limit of 16, hops 0 to 15 may each be followed, and a redirect answered at hop
        // 16, the seventeenth transfer, throws.
        if (hop >= SystemHTTPLimits::maximumRedirects) throw TransportError(TransportError::Case::tooManyRedirects);
        // A relative location is resolved against the URL of this hop, not the first one. If it
        // cannot be resolved, the redirect answer itself is returned.
        auto target = current.url.resolve(*result.location);
        if (!target) return std::move(result.response);
        requireWebURL(*target);
        auto next = delegate.redirectedRequest(proposedRedirect(current, std::move(*target), result.response.status));
        // A refusal by the delegate is not an error: the caller receives the redirect answer and
        // its status.
        if (!next) return std::move(result.response);
        current = std::move(*next);
    }
}

}  // namespace tavro
