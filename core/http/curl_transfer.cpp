/*
 * Runs one HTTP request over a leased libcurl handle and puts its body in a file or in memory, or
 * throws it away. runTransfer sets the handle up, drives it in a poll loop and turns the outcome
 * into a result or an exception. During the loop libcurl calls back into a Hop, which judges the
 * final head once and then takes the body chunk by chunk. A callback can only abort, so the Hop
 * records why, and runTransfer reads that record before libcurl's own code. Redirects are not
 * followed here: their target goes back to the caller.
 */
#include "core/http/curl_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <system_error>

#include <curl/curl.h>

#include "core/http/body_over_cap_error.h"
#include "core/http/http_client.h"
#include "core/http/range_validation.h"
#include "core/http/response_head.h"
#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {


bool isFollowedRedirect(std::int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class HeaderList {
public:
    ~HeaderList() { curl_slist_free_all(list_); }
    void add(const std::string& line) {
        curl_slist* next = curl_slist_append(list_, line.c_str());
        // A failed append leaves the old list as it was, so list_ still owns it and the destructor
        // frees it.
        if (!next) throw std::bad_alloc();
        list_ = next;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// The body file, closed on every path; only a close on the successful path
// reports its failure.
class BodyFile {
public:
    ~BodyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    int open(const std::filesystem::path& path) {
        // Truncating last answer's still-dirty file makes the file system
        // flush it to disk on close; a fresh file lets those pages go unwritten.
        // Only a plain file is replaced: a device or a link the caller named
        // must stay where it is.
        struct stat info {};
        // lstat looks at the name itself, so a link shows up as a link and stays. An empty file
        // has nothing to flush and is just reopened, and a file that vanished between the two
        // calls is no error.
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            ::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return errno;
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0 ? 0 : errno;
    }
    // Writes from `offset` on and leaves every other byte of the file alone:
    // the body fills its place in a file that other ranges fill too.
    int openAt(const std::filesystem::path& path, std::int64_t offset) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        // A set position_ switches write() to pwrite, which takes its place from position_ and not
        // from the descriptor.
        position_ = offset;
        return fd_ >= 0 ? 0 : errno;
    }
    int write(const char* data, std::size_t size) {
        // The system may take only part of a buffer: of 10 bytes for position 100, a first call
        // that writes 6 leaves 4 to go at 106. A call interrupted by a signal before it wrote
        // anything is simply repeated.
        while (size > 0) {
            const ssize_t written = position_ ? ::pwrite(fd_, data, size, static_cast<off_t>(*position_))
                                              : ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (position_) *position_ += written;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return 0;
    }
    int close() {
        if (fd_ < 0) return 0;
        const int result = ::close(fd_);
        // Cleared whatever the result, so the destructor does not close the same number again,
        // which by then may belong to another file.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
    std::optional<std::int64_t> position_;
};


// The state of one request. libcurl's callbacks reach it through a raw pointer, so it must stay in
// place until the transfer ends, and it refers to the caller's rules without copying them.
// onHeadComplete runs before the first onBody and settles contentLength, location, streaming and
// inPlaceBytes, on which onBody relies.
struct Hop {
    const TransferBodyRules& rules;
    std::int64_t memoryLimit = 0;
    bool isHead = false;

    ResponseHead head;
    bool headDone = false;
    std::optional<std::int64_t> contentLength;
    bool streaming = false;

    // Set once the answer is a redirect to hand back; its body is then only counted in discarded.
    std::optional<std::string> location;
    std::int64_t discarded = 0;

    std::string body;
    BodyFile file;
    std::int64_t received = 0;
    // The bytes a 206 written in place announced for itself: it may not
    // write past its own range, whatever length the request left open.
    std::optional<std::int64_t> inPlaceBytes;

    bool rejected = false;  // answered without a body, transfer stopped on purpose
    // Exceptions must not unwind through libcurl's C frames, so they are parked here and rethrown
    // by runTransfer after its loop.
    std::exception_ptr failure;

    bool stopped() const { return rejected || failure != nullptr; }

    // The smallest cap that applies. With maximumBytes 1000, a streamed 206 for a requested 500
    // bytes may bring 500, and if it is written in place and announces 200, just 200. inPlaceBytes
    // is not known at the first check of the announced length, which is why onHeadComplete
    // compares that length again once it is.
    std::int64_t bodyLimit() const {
        std::int64_t limit = rules.maximumBytes;
        if (rules.streamFile && head.status() == 206 && rules.rangeBytes && *rules.rangeBytes > 0) {
            limit = std::min(*rules.rangeBytes, limit);
        }
        if (inPlaceBytes) limit = std::min(*inPlaceBytes, limit);
        return limit;
    }

    // Decides what happens to the body once the final head is known.
    // Returns false to stop the transfer.
    bool onHeadComplete() {
        const std::int64_t status = *head.status();
        contentLength = head.contentLength();
        if (rules.followRedirects && isFollowedRedirect(status)) {
            // A redirect status without a Location is no redirect here; it goes through the checks
            // below like any other answer.
            if (auto target = headerValue(head.headers(), "Location")) {
                location = *target;
                return true;
            }
        }
        if (rules.streamFile) {
            // HEAD passes with any status, since it has no body to store. This comes before the
            // size check, so a huge error page counts as rejected and not as a body over its cap.
            const bool accepted = isHead || status == 206 || (status == 200 && !rules.rangesOnly);
            if (!accepted || (rules.rejectUnexpectedHTML && !isHead && isUnexpectedHTML(head.headers()))) {
                rejected = true;
                return false;
            }
        }
        const std::int64_t limit = bodyLimit();
        if (!isHead && contentLength && *contentLength > limit) {
            failure = std::make_exception_ptr(BodyOverCapError());
            return false;
        }
        // Every accepted answer with a file goes to the file, a 206 to a
        // whole-body request included: holding it in memory would have no
        // bound.
        if (rules.streamFile && !isHead && (status == 200 || status == 206)) {
            // Asked before the file is opened, because opening replaces or empties what streamFile
            // held.
            if (rules.checkHead) {
                try {
                    if (!rules.checkHead(status, head.headers())) {
                        rejected = true;
                        return false;
                    }
                } catch (...) {
                    failure = std::current_exception();
                    return false;
                }
            }
            // Bytes land in a shared file only where they belong.
            const bool inPlace = status == 206 && rules.rangeFile && rules.rangeOffset;
            // A 200, or a 206 with no place in a shared file, goes to streamFile instead and
            // leaves rangeFile untouched.
            if (inPlace) {
                const auto range = HTTPRangeResponseValidator::rangeAt(head.headers(), *rules.rangeOffset);
                if (!range) {
                    rejected = true;
                    return false;
                }
                // Both ends belong to the range: 100 to 199 is 199 - 100 + 1 = 100 bytes.
                inPlaceBytes = range->end - range->start + 1;
                if (contentLength && *contentLength > *inPlaceBytes) {
                    failure = std::make_exception_ptr(BodyOverCapError());
                    return false;
                }
            }
            const int opened = inPlace ? file.openAt(*rules.rangeFile, *rules.rangeOffset) : file.open(*rules.streamFile);
            if (opened != 0) {
                failure = std::make_exception_ptr(EngineError::http(TransferMessages::fileNotPrepared));
                return false;
            }
            streaming = true;
        }
        // The memory limit is separate from the cap and has its own error: with a cap of 300 MiB
        // and a memory limit of 256 MiB, an announced 280 MiB passes the check above and fails
        // here.
        if (!streaming && !isHead && contentLength && *contentLength > memoryLimit) {
            failure = std::make_exception_ptr(EngineError::http(TransferMessages::bodyTooLargeForMemory));
            return false;
        }
        // One allocation of the announced size instead of a growing copy
        // per doubling; within both limits, checked above.
        if (!streaming && !isHead && contentLength && *contentLength > 0) {
            body.reserve(static_cast<std::size_t>(*contentLength));
        }
        return true;
    }

    // Takes a chunk whole or refuses it whole: the limits are checked before anything is stored,
    // and received grows only afterwards. An answer without a Content-Length meets its limits here
    // for the first time.
    bool onBody(const char* data, std::size_t size) {
        if (stopped()) return false;
        if (location) {
            discarded += static_cast<std::int64_t>(size);
            // Past this bound the transfer is aborted without setting failure, so runTransfer
            // still returns the redirect; the price is the handle, which is then not pooled.
            return discarded <= TransferLimits::redirectBodyMaximumBytes;
        }
        const auto chunk = static_cast<std::int64_t>(size);
        const std::int64_t limit = bodyLimit();
        // Compared with what is left, so no sum can overflow: with a limit of 100 and 90 received,
        // a chunk of 20 is more than the remaining 10.
        if (chunk > limit - received) {
            failure = std::make_exception_ptr(BodyOverCapError());
            return false;
        }
        if (streaming) {
            if (const int error = file.write(data, size); error != 0) {
                failure = std::make_exception_ptr(
                    std::system_error(error, std::generic_category(), "writing the download file"));
                return false;
            }
        } else {
            if (chunk > memoryLimit - received) {
                failure = std::make_exception_ptr(EngineError::http(TransferMessages::bodyTooLargeForMemory));
                return false;
            }
            body.append(data, size);
        }
        received += chunk;
        if (streaming && rules.onBytes) {
            try {
                // Passes the total so far, not the size of this chunk, and 0 as the length when
                // none was announced.
                rules.onBytes(received, std::max<std::int64_t>(contentLength.value_or(0), 0));
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        }
        return true;
    }
};

// libcurl delivers the head line by line, interim 1xx heads included; those are read through until
// the final one is complete. Returning anything but the byte count makes libcurl abort the
// transfer.
std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t bytes = size * count;
    // Trailers after the body are of no interest.
    if (hop.headDone) return bytes;
    if (!hop.head.feed(std::string_view(data, bytes))) {
        hop.failure = std::make_exception_ptr(TransportError(TransportError::Case::other, "malformed response head"));
        return 0;
    }
    if (hop.head.complete() && !hop.head.isInterim()) {
        hop.headDone = true;
        if (!hop.onHeadComplete()) return 0;
    }
    return bytes;
}

std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t bytes = size * count;
    if (!hop.headDone) return 0;  // a body without a head: not HTTP we accept
    return hop.onBody(data, bytes) ? bytes : 0;
}

std::string proxyURL(const TransferProxy& proxy) {
    std::string scheme = "http";
    if (proxy.kind == TransferProxy::Kind::socks5) scheme = "socks5";
    if (proxy.kind == TransferProxy::Kind::socks5Hostname) scheme = "socks5h";
    // A colon in the host marks an IPv6 literal, which needs brackets to keep its own colons apart
    // from the one before the port.
    const bool bracket = proxy.host.find(':') != std::string::npos;
    return scheme + "://" + (bracket ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

// Sets up the handle from scratch for one request. libcurl keeps pointers, not copies, to the
// header list, the request body, the hop and the error buffer, so they must all live until the
// transfer has ended.
void configure(CURL* easy, CurlSession& session, const TransferRequest& request, HeaderList& headers,
               Hop& hop, char* errorBuffer) {
    const auto& configuration = session.configuration();
    // At least 1, because 0 would mean libcurl's own default for connecting and no idle check at
    // all.
    const long idleSeconds = static_cast<long>(std::max<std::int64_t>(configuration.idleTimeout.count(), 1));

    // Wipes the options of the handle's previous request, among them its proxy login and pointers
    // to locals that no longer exist. Live connections survive a reset.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(session.share()));
    // Signals belong to the whole process, so timeouts must not rely on them while transfers run
    // in several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (configuration.caBundle) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.caBundle->c_str());
        // Without this, a certificate directory built into libcurl could add its anchors to those
        // of the given bundle.
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    // Idle, never total: a long download that keeps moving never times out.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // Less than 1 byte a second for idleSeconds on end counts as stalled.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, TransferLimits::receiveBufferBytes);
    // Otherwise a proxy's answer to CONNECT would reach headerCallback and be taken for the
    // server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A User-Agent among the request's headers replaces this one.
    if (!configuration.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, configuration.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);

    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (ascii::equalsIgnoringCase(name, "Content-Type")) hasContentType = true;
        // "Name;" is libcurl's spelling of a header sent with an empty value.
        headers.add(value.empty() ? name + ";" : name + ": " + value);
    }
    // No "Expect: 100-continue" round trip, and no form type we did not ask for.
    headers.add("Expect:");
    if (request.body && !hasContentType) headers.add("Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    if (ascii::equalsIgnoringCase(request.method, "HEAD")) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.body) {
        // The explicit size lets the body contain zero bytes; without it libcurl would measure the
        // body as a C string.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        // This changes only the verb; libcurl still builds the request as a POST with a body.
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (request.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const auto& proxy = request.proxy;
    switch (proxy.kind) {
        case TransferProxy::Kind::environment:
            break;
        case TransferProxy::Kind::none:
            // An empty string turns proxies off even when the environment names one. Leaving the
            // option unset, as in the case above, lets libcurl read the environment.
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            break;
        case TransferProxy::Kind::http:
        case TransferProxy::Kind::socks5:
        case TransferProxy::Kind::socks5Hostname: {
            const std::string url = proxyURL(proxy);
            curl_easy_setopt(easy, CURLOPT_PROXY, url.c_str());
            long type = CURLPROXY_HTTP;
            if (proxy.kind == TransferProxy::Kind::socks5) type = CURLPROXY_SOCKS5;
            if (proxy.kind == TransferProxy::Kind::socks5Hostname) type = CURLPROXY_SOCKS5_HOSTNAME;
            curl_easy_setopt(easy, CURLOPT_PROXYTYPE, type);
            // The user chose this proxy for everything; a no_proxy variable
            // meant for the system setting does not apply.
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
            if (proxy.credential) {
                curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.credential->user.c_str());
                curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.credential->password.c_str());
                curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
            }
            break;
        }
    }
}

}  // namespace

// Becomes part of the name a handle is pooled under, so a request looks first for a connection
// made through the same proxy as the same user. An HTTP proxy on port 8080 with the user ann gives
// a key that ends in ":8080|ann".
std::string TransferProxy::key() const {
    switch (kind) {
        case Kind::environment: return "env";
        case Kind::none: return "none";
        default: return proxyURL(*this) + (credential ? "|" + credential->user : "");
    }
}

// Compares the media type without its parameters, so "text/html; charset=utf-8" counts as HTML. An
// answer with no Content-Type does not.
bool isUnexpectedHTML(const HTTPHeaders& headers) {
    const auto type = headerValue(headers, "Content-Type");
    if (!type) return false;
    // Without a semicolon find returns npos, and substr then takes the whole value.
    std::string_view essence = std::string_view(*type).substr(0, type->find(';'));
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
    return ascii::equalsIgnoringCase(essence, "text/html") || ascii::equalsIgnoringCase(essence, "application/xhtml+xml");
}

// Returns normally for a redirect, for a rejected answer (status and headers, but no body) and for
// a completed transfer whatever its status, so the caller must look at the result. After the loop,
// cancellation is reported first, then a passed deadline, then a failure the hop recorded, then
// transport errors.
TransferResult runTransfer(CurlSession& session, const TransferRequest& request, const TransferBodyRules& rules,
                           std::optional<std::chrono::steady_clock::time_point> deadline, std::stop_token token) {
    throwIfCancelled(token);
    CurlSession::Lease lease = session.lease(request.origin + "|" + request.proxy.key());
    auto* easy = static_cast<CURL*>(lease.easy());
    auto* multi = static_cast<CURLM*>(lease.multi());

    Hop hop{rules, session.configuration().memoryBodyMaximumBytes};
    hop.isHead = ascii::equalsIgnoringCase(request.method, "HEAD");
    HeaderList headers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    configure(easy, session, request, headers, hop, errorBuffer);

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        lease.discard();
        throw TransportError(TransportError::Case::other, "could not start the transfer");
    }
    bool cancelled = false;
    bool pastDeadline = false;
    CURLcode code = CURLE_OK;
    bool finished = false;
    {
        // Waking the poll is the one multi call libcurl allows from another thread. The block
        // around the loop matters: leaving it destroys the callback, which waits for a running
        // call, so no late wake-up can touch a multi handle that has gone back to the pool.
        std::stop_callback wake(token, [multi] { curl_multi_wakeup(multi); });
        while (true) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                    code = message->data.result;
                    finished = true;
                }
            }
            // Tested before the stop token and the deadline, so a transfer that has just finished
            // is not thrown away for either.
            if (finished || running == 0) break;
            if (token.stop_requested()) {
                cancelled = true;
                break;
            }
            auto wait = TransferLimits::pollInterval;
            if (deadline) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= *deadline) {
                    pastDeadline = true;
                    break;
                }
                // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down would give 0
                // and spin until the deadline.
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
            }
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
    }
    long connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    // The handle must be detached before it is pooled, since the next request adds it again and
    // libcurl refuses one that is already added. Its connections stay with the multi handle.
    curl_multi_remove_handle(multi, easy);
    // A handle torn down half-way is not worth keeping.
    if (!finished || code != CURLE_OK) lease.discard();

    if (cancelled) throw CancellationError();
    if (pastDeadline) throw TransportError(TransportError::Case::timedOut);
    // An abort from a callback reaches code as a bare write error; the recorded exception holds
    // the real reason.
    if (hop.failure) std::rethrow_exception(hop.failure);

    TransferResult result;
    if (hop.headDone) {
        result.response.status = *hop.head.status();
        result.response.headers = hop.head.headers();
        result.response.contentLength = hop.contentLength;
    }
    // Comes before the look at code, because a redirect stands even if its body was cut off.
    if (hop.location) {
        result.location = hop.location;
        return result;
    }
    if (hop.rejected) return result;
    if (!finished) throw TransportError(TransportError::Case::other, "the transfer stopped unexpectedly");
    if (code != CURLE_OK) {
        // A proxy that refused the tunnel never let the request reach the
        // server: a failed connection, not the server's answer. A refused
        // login will not get better by asking again.
        if (!hop.headDone && connectCode >= 300) {
            const bool refusedLogin = connectCode == 401 || connectCode == 403 || connectCode == 407;
            throw TransportError(refusedLogin ? TransportError::Case::other : TransportError::Case::cannotConnectToHost,
                                 "the proxy refused the connection with HTTP " + std::to_string(connectCode));
        }
        throw TransportError::fromCurl(static_cast<int>(code), static_cast<int>(osErrno), errorBuffer);
    }
    // libcurl can report success although no final head was ever completed; there is no status to
    // return then.
    if (!hop.headDone) throw TransportError(TransportError::Case::other, "no HTTP response");
    if (hop.streaming) {
        // Some file systems report a failed write only on close, so the body does not count as
        // stored before this succeeds.
        if (const int error = hop.file.close(); error != 0) {
            throw std::system_error(error, std::generic_category(), "closing the download file");
        }
        result.response.streamedBodyBytes = hop.received;
    } else {
        result.response.data = std::move(hop.body);
    }
    return result;
}

}  // namespace tavro
