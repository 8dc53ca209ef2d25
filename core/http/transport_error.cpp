/*
 * Turns a failed transfer into an exception that keeps three texts apart: a case name for code, a
 * fixed sentence for the user and the transport's own wording for the log. fromCurl() picks the
 * case from the libcurl code, with the OS error as a tie-breaker, and builds the object through
 * the same constructor that serves callers who already know the case. From then on the stored case
 * alone decides code() and isTransient(). A new case therefore needs an entry in both text tables,
 * and one in isTransient() if a repeat may help.
 */
#include "core/http/transport_error.h"

#include <cerrno>

#include <curl/curl.h>

namespace tavro {
namespace {
std::string_view sentence(TransportError::Case c) {
    using C = TransportError::Case;
    // There is no default, so a compiler can warn about an enumerator without a sentence; the
    // return after the switch covers a value outside the enumeration.
    switch (c) {
        case C::timedOut: return "The request timed out.";
        case C::cannotFindHost: return "A server with the specified hostname could not be found.";
        case C::cannotConnectToHost: return "Could not connect to the server.";
        case C::networkConnectionLost: return "The network connection was lost.";
        case C::dnsLookupFailed: return "The host name lookup failed.";
        case C::notConnectedToInternet: return "The Internet connection appears to be offline.";
        case C::badURL: return "The URL is not supported.";
        case C::secureConnectionFailed: return "A secure connection to the server could not be made.";
        case C::tooManyRedirects: return "Too many HTTP redirects.";
        case C::invalidProxy: return "The manual proxy setting is not valid, so nothing was sent.";
        case C::other: return "The request failed.";
    }
    return "The request failed.";
}
}  // namespace

std::string_view caseName(TransportError::Case c) {
    using C = TransportError::Case;
    switch (c) {
        case C::timedOut: return "timedOut";
        case C::cannotFindHost: return "cannotFindHost";
        case C::cannotConnectToHost: return "cannotConnectToHost";
        case C::networkConnectionLost: return "networkConnectionLost";
        case C::dnsLookupFailed: return "dnsLookupFailed";
        case C::notConnectedToInternet: return "notConnectedToInternet";
        case C::badURL: return "badURL";
        case C::secureConnectionFailed: return "secureConnectionFailed";
        case C::tooManyRedirects: return "tooManyRedirects";
        case C::invalidProxy: return "invalidProxy";
        case C::other: return "other";
    }
    return "other";
}

// The sentence keeps its full stop and the detail follows in brackets: timedOut with "after 30 s"
// gives "The request timed out. (after 30 s)". An empty detail adds no brackets.
TransportError::TransportError(Case kind, std::string detail) : kind_(kind), message_(sentence(kind)) {
    if (!detail.empty()) {
        message_ += " (";
        message_ += detail;
        message_ += ")";
    }
}

TransportError TransportError::fromCurl(int curlCode, int osErrno, std::string transportText) {
    // Read only for failed connects and broken transfers: with CURLE_COULDNT_CONNECT, ENETUNREACH
    // gives notConnectedToInternet, while ECONNREFUSED or 0 gives cannotConnectToHost.
    const bool networkDown = osErrno == ENETUNREACH || osErrno == ENETDOWN;
    Case kind = Case::other;
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OPERATION_TIMEDOUT:
            kind = Case::timedOut;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            kind = Case::cannotFindHost;
            break;
        // The name that failed to resolve is the proxy's, so cannotFindHost would blame the wrong
        // server.
        case CURLE_COULDNT_RESOLVE_PROXY:
            kind = Case::dnsLookupFailed;
            break;
        case CURLE_COULDNT_CONNECT:
            kind = networkDown ? Case::notConnectedToInternet : Case::cannotConnectToHost;
            break;
        case CURLE_INTERFACE_FAILED:
            kind = Case::notConnectedToInternet;
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            kind = networkDown ? Case::notConnectedToInternet : Case::networkConnectionLost;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            kind = Case::badURL;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            kind = Case::secureConnectionFailed;
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            kind = Case::tooManyRedirects;
            break;
        default:
            kind = Case::other;
            break;
    }
    // Built without a detail, so what() and userMessage() hold the fixed sentence alone and
    // libcurl's wording is reachable only through diagnostic().
    TransportError error(kind);
    error.diagnostic_ = std::move(transportText);
    return error;
}

std::string TransportError::code() const { return std::string(caseName(kind_)); }

bool TransportError::isTransient() const {
    switch (kind_) {
        case Case::timedOut:
        case Case::cannotFindHost:
        case Case::cannotConnectToHost:
        case Case::networkConnectionLost:
        case Case::dnsLookupFailed:
        case Case::notConnectedToInternet:
            return true;
        // A case not listed above counts as permanent, so a newly added one is not reported as
        // worth repeating until it is listed.
        default:
            return false;
    }
}

}  // namespace tavro
