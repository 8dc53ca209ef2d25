/*
 * Checks how TransportError turns a libcurl result and an OS errno into a kind of failure, a
 * transient flag and the texts that go with them. One test runs a table through fromCurl; the
 * other builds errors both directly and from curl, and compares the sentence for the user with the
 * diagnostic kept beside it.
 */
#include "core/http/transport_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <curl/curl.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(TransportErrorTest, ClassifiesCurlResults) {
    using C = TransportError::Case;
    struct Row {
        CURLcode code;
        int osErrno;
        C expected;
        bool transient;
    };
    // The curl code alone does not settle a failed connect: ECONNREFUSED gives
    // cannotConnectToHost, while ENETUNREACH and ENETDOWN give notConnectedToInternet. Timeouts,
    // failed lookups and lost connections count as transient; bad URLs, TLS failures and redirect
    // loops do not.
    const Row rows[] = {
        {CURLE_OPERATION_TIMEDOUT, 0, C::timedOut, true},
        {CURLE_COULDNT_RESOLVE_HOST, 0, C::cannotFindHost, true},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, C::dnsLookupFailed, true},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, C::cannotConnectToHost, true},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, C::notConnectedToInternet, true},
        {CURLE_COULDNT_CONNECT, ENETDOWN, C::notConnectedToInternet, true},
        {CURLE_RECV_ERROR, ECONNRESET, C::networkConnectionLost, true},
        {CURLE_SEND_ERROR, EPIPE, C::networkConnectionLost, true},
        {CURLE_GOT_NOTHING, 0, C::networkConnectionLost, true},
        {CURLE_PARTIAL_FILE, 0, C::networkConnectionLost, true},
        {CURLE_ABORTED_BY_CALLBACK, 0, C::other, false},
        {CURLE_URL_MALFORMAT, 0, C::badURL, false},
        {CURLE_UNSUPPORTED_PROTOCOL, 0, C::badURL, false},
        {CURLE_PEER_FAILED_VERIFICATION, 0, C::secureConnectionFailed, false},
        {CURLE_SSL_CONNECT_ERROR, 0, C::secureConnectionFailed, false},
        {CURLE_TOO_MANY_REDIRECTS, 0, C::tooManyRedirects, false},
        {CURLE_WRITE_ERROR, 0, C::other, false},
    };
    for (const auto& row : rows) {
        const auto error = TransportError::fromCurl(row.code, row.osErrno);
        EXPECT_EQ(error.kind(), row.expected) << curl_easy_strerror(row.code);
        EXPECT_EQ(error.isTransient(), row.transient) << curl_easy_strerror(row.code);
    }
}

TEST(TransportErrorTest, TheUserReadsOurSentenceAndLibcurlsTextIsKeptForTheLogOnly) {
    const TransportError plain(TransportError::Case::timedOut);
    EXPECT_EQ(plain.userMessage(), "The request timed out.");
    EXPECT_EQ(plain.code(), "timedOut");
    EXPECT_EQ(plain.diagnostic(), "");
    // The third argument is libcurl's own text. It must come back through diagnostic() alone, so
    // neither userMessage() nor what() may contain it.
    const auto silent = TransportError::fromCurl(
        CURLE_OPERATION_TIMEDOUT, 0, "Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds");
    EXPECT_EQ(silent.userMessage(), "The request timed out.");
    EXPECT_EQ(std::string(silent.what()), "The request timed out.");
    EXPECT_EQ(silent.diagnostic(), "Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds");
    // Our own account of a failure is part of the sentence.
    const TransportError proxy(TransportError::Case::cannotConnectToHost,
                               "the proxy refused the connection with HTTP 502");
    // A detail given to the constructor is appended in brackets after the kind's sentence, and the
    // diagnostic stays empty because no libcurl text was involved.
    EXPECT_EQ(proxy.userMessage(), "Could not connect to the server. (the proxy refused the connection with HTTP 502)");
    EXPECT_EQ(proxy.diagnostic(), "");
}

}  // namespace
}  // namespace tavro
