#pragma once
// A request that produced no usable HTTP answer: the connection could not be
// made, broke off, timed out or was refused by TLS. HTTP statuses are never
// transport errors; the client returns them as responses.

#include <exception>
#include <string>
#include <string_view>

namespace tavro {

class TransportError : public std::exception {
public:
    enum class Case {
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        dnsLookupFailed,
        notConnectedToInternet,
        badURL,
        secureConnectionFailed,
        tooManyRedirects,
        // The manual proxy setting cannot be used; nothing was sent.
        invalidProxy,
        other,
    };

    // `detail` is our own account of this failure ("the proxy refused the
    // connection with HTTP 407"); it is appended to the fixed sentence of the
    // case.
    explicit TransportError(Case kind, std::string detail = {});

    // Classifies a libcurl result code. `osErrno` is CURLINFO_OS_ERRNO of the
    // transfer (0 when unknown): it tells an unreachable network apart from a
    // host that refused the connection. `transportText` (libcurl's error
    // buffer) is kept apart as diagnostic(): its wording is libcurl's, not a
    // sentence for the user, and it may name hosts and addresses.
    static TransportError fromCurl(int curlCode, int osErrno, std::string transportText = {});

    Case kind() const { return kind_; }
    // The case name, e.g. "timedOut".
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    // What the transport itself said, for the diagnostics log only (redact
    // it before it is written); empty when it said nothing.
    const std::string& diagnostic() const { return diagnostic_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // A failure that may go away if the same request is sent again.
    bool isTransient() const;

private:
    Case kind_;
    std::string message_;
    std::string diagnostic_;
};

std::string_view caseName(TransportError::Case c);

}  // namespace tavro
