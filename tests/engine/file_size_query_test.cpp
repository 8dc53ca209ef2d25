// How large a file is, learned with at most a HEAD and a one-byte GET: the
// answers that give a size, those that do not, and a real server that
// answers, refuses, redirects or stays silent.

#include "core/engine/file_size_query.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/http/transport_error.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/util/cancellation.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/silent_listener.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::FunctionHTTPClient;
using testkit::NginxOptions;
using testkit::NginxServer;

// Checks queryFileSize on two levels: with lambdas that play the server, and through the system
// client against nginx or a listener on loopback that never answers. A usable HEAD settles the
// size; otherwise a GET for the first byte is tried and the total is taken from its Content-Range.
// The tests therefore look at the requests made as well as the result, in the client's own record
// or in nginx's access log. Where no size can be learned they expect an empty optional, not an
// exception.
constexpr const char* kURL = "https://media.example/files/clip.bin";

Source sourceFor(std::string url) {
    Source source;
    source.url = std::move(url);
    return source;
}

// The length the client reports and the Content-Length header are separate inputs, so a case can
// give one without the other.
HTTPResponse answer(std::int64_t status, HTTPHeaders headers = {}, std::string body = {},
                    std::optional<std::int64_t> contentLength = std::nullopt) {
    HTTPResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.data = std::move(body);
    response.contentLength = contentLength;
    return response;
}

// A client whose HEAD and GET answers a test writes; a GET answer of
// nothing throws a transport error.
struct ScriptedSize {
    std::function<HTTPResponse()> head;
    std::function<HTTPResponse()> get;
};

// The script is captured by value because the returned client outlives the parameter. Whatever is
// not a HEAD gets the GET answer.
FunctionHTTPClient clientFor(ScriptedSize script) {
    return FunctionHTTPClient([script](const HTTPRequest& request, std::stop_token) {
        return request.method == "HEAD" ? script.head() : script.get();
    });
}

HTTPResponse refused() { return answer(405); }
// Declared to return a response although it only throws, so that it fits the same function type as
// the other answers.
[[noreturn]] HTTPResponse timedOut() { throw TransportError(TransportError::Case::timedOut); }

TEST(FileSizeQueryTest, AnswersFromHeadOrTheFirstByte) {
    struct Case {
        const char* name;
        ScriptedSize script;
        std::optional<std::int64_t> size;
        // 1 means HEAD settled it, 2 that the ranged GET was sent as well.
        std::size_t requests;
    };
    // Builds a 206 with a single header and, unless told otherwise, the one body byte that the
    // range asks for. The strings are copied into the inner lambda, which is called after this one
    // has returned.
    const auto firstByte = [](std::string name, std::string value, std::string body = "x") {
        return [=] { return answer(206, {{name, value}}, body); };
    };
    // In "bytes 0-0/5000" the total after the slash is the answer, 5000, and it counts only with a
    // range of exactly 0-0 and a body of exactly one byte. A HEAD with 206 is passed over even
    // with a length of 10, since a partial answer's length need not be the file's. A GET answered
    // with 200 gives no size either, although its header says 5000.
    const Case cases[] = {
        {"HEAD with a length", {[] { return answer(200, {}, {}, 1234); }, refused}, 1234, 1},
        {"HEAD with a length header only", {[] { return answer(200, {{"Content-Length", "77"}}); }, refused}, 77, 1},
        {"HEAD refused, range with total", {refused, firstByte("Content-Range", "bytes 0-0/5000")}, 5000, 2},
        {"header name in capitals", {refused, firstByte("CONTENT-RANGE", "bytes 0-0/5000")}, 5000, 2},
        {"HEAD without a length", {[] { return answer(200); }, firstByte("Content-Range", "bytes 0-0/99")}, 99, 2},
        {"HEAD 206 does not count", {[] { return answer(206, {}, {}, 10); }, refused}, std::nullopt, 2},
        {"unstated total", {refused, firstByte("Content-Range", "bytes 0-0/*")}, std::nullopt, 2},
        {"range not at the start", {refused, firstByte("Content-Range", "bytes 1-1/5000")}, std::nullopt, 2},
        {"range longer than a byte", {refused, firstByte("Content-Range", "bytes 0-1/5000")}, std::nullopt, 2},
        {"two body bytes", {refused, firstByte("Content-Range", "bytes 0-0/5000", "xy")}, std::nullopt, 2},
        {"no body byte", {refused, firstByte("Content-Range", "bytes 0-0/5000", "")}, std::nullopt, 2},
        {"malformed range", {refused, firstByte("Content-Range", "bytes zero/5000")}, std::nullopt, 2},
        {"no range header", {refused, [] { return answer(206, {}, "x"); }}, std::nullopt, 2},
        {"whole file", {refused, [] { return answer(200, {{"Content-Length", "5000"}}, "x"); }}, std::nullopt, 2},
        {"HEAD times out, range answers", {timedOut, firstByte("Content-Range", "bytes 0-0/64")}, 64, 2},
        {"both time out", {timedOut, timedOut}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        // A new client for each case, so the count of requests starts at zero.
        auto client = clientFor(c.script);
        EXPECT_EQ(queryFileSize(client, sourceFor(kURL), false, {}), c.size) << c.name;
        EXPECT_EQ(client.requests().size(), c.requests) << c.name;
    }
}

TEST(FileSizeQueryTest, TheRangedRequestAsksForByteZeroWithTheSameHeaders) {
    auto client = clientFor({refused, [] { return answer(206, {{"Content-Range", "bytes 0-0/10"}}, "x"); }});
    Source source = sourceFor(kURL);
    source.referrer = "https://media.example/watch";
    source.cookie = "session=1";
    ASSERT_EQ(queryFileSize(client, source, false, {}), 10);
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    // HEAD asks about the file as a whole, without a range.
    EXPECT_FALSE(requests[0].range);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].range, (HlsByteRange{.length = 1, .offset = 0}));
    EXPECT_EQ(requests[1].headers, requests[0].headers);
    // The comparison above would also hold if both requests lacked the cookie, so its presence is
    // checked separately.
    EXPECT_EQ(requests[0].headers.count("Cookie"), 1u);
}

TEST(FileSizeQueryTest, NoRequestWithoutAUsableSource) {
    // This client would answer 1 to any HEAD, so an empty result below means that no request was
    // sent.
    auto client = clientFor({[] { return answer(200, {}, {}, 1); }, refused});
    // Covers text that is no URL, one without scheme and host, two schemes other than http and
    // https, and an http URL whose host is empty.
    for (const char* url : {"not a url", "", "/relative/clip.bin", "ftp://media.example/clip.bin",
                            "file:///etc/passwd", "http:///clip.bin"}) {
        EXPECT_EQ(queryFileSize(client, sourceFor(url), false, {}), std::nullopt) << url;
    }

    Source stale = sourceFor(kURL);
    // No cookie is set at this point, so the source counts as lacking its credentials.
    stale.credentialRefreshRequired = true;
    EXPECT_EQ(queryFileSize(client, stale, false, {}), std::nullopt);
    // The same client served the URLs above and the stale source, so one look covers them all. It
    // has to come before the next query, which does send a request.
    EXPECT_TRUE(client.requests().empty());

    stale.cookie = "fresh=1";  // carries its credentials after all
    // The refresh flag is still set; having a cookie outweighs it.
    EXPECT_EQ(queryFileSize(client, stale, false, {}), 1);
}

TEST(FileSizeQueryTest, ACancelledQueryStopsAfterHead) {
    std::stop_source stop;
    auto client = FunctionHTTPClient([&](const HTTPRequest&, std::stop_token) -> HTTPResponse {
        // The stop arrives while HEAD is under way and the client reports it by throwing. The
        // query turns that into an empty result.
        stop.request_stop();
        throw CancellationError();
    });
    EXPECT_EQ(queryFileSize(client, sourceFor(kURL), false, stop.get_token()), std::nullopt);
    // After a time-out the GET would still be tried, as the table above shows; after a
    // cancellation it must not be.
    EXPECT_EQ(client.requests().size(), 1u);

    // Stopped while HEAD answered without a size: still no GET.
    std::stop_source later;
    auto answering = FunctionHTTPClient([&](const HTTPRequest&, std::stop_token) {
        // Here the client returns an ordinary 404, which would normally lead on to the GET. Only a
        // look at the stop token between the two requests prevents it.
        later.request_stop();
        return answer(404);
    });
    EXPECT_EQ(queryFileSize(answering, sourceFor(kURL), false, later.get_token()), std::nullopt);
    EXPECT_EQ(answering.requests().size(), 1u);
}

TEST(FileSizeQueryTest, ARoutedFileOnATestClientUsesThatClient) {
    auto client = clientFor({[] { return answer(200, {}, {}, 321); }, refused});
    // The true marks the file as routed; the answer still comes from the scripted client, with a
    // single HEAD.
    EXPECT_EQ(queryFileSize(client, sourceFor(kURL), true, {}), 321);
    EXPECT_EQ(client.requests().size(), 1u);
}

// Against a real nginx on loopback, through the system client.
class FileSizeQueryNginxTest : public ::testing::Test {
protected:
    // The second loopback address lets a redirect lead to another host while the same server, with
    // the same log, answers it. The /hop/ and /tofile/ locations answer with a redirect at once
    // and need no file; the other three folders get one of the same size.
    FileSizeQueryNginxTest()
        : server(NginxOptions{
              .addresses = {"127.0.0.1", "127.0.0.2"},
              .serverConfig =
                  "    location /nohead/ { if ($request_method = HEAD) { return 405; } }\n"
                  "    location /hop/ { return 302 http://127.0.0.2:{{port}}/files/clip.bin; }\n"
                  "    location /tofile/ { return 302 file:///etc/passwd; }\n"
                  // Only requests without the cookie are answered, so a size
                  // shows the cookie did not travel.
                  "    location /nocookie/ { if ($http_cookie) { return 403; } }\n"}) {
        for (const char* folder : {"files", "nohead", "nocookie"}) {
            std::filesystem::create_directories(server.documentRoot() / folder);
            testkit::writeFile(server.documentRoot() / folder / "clip.bin", std::string(kSize, 'v'));
        }
    }

    // "METHOD uri status" of each request, once `count` are logged: nginx
    // writes a line after the answer has gone out.
    std::vector<std::string> logLines(std::size_t count) const {
        std::vector<std::string> lines;
        // If the lines never come, the loop ends at this limit and returns what there is, so the
        // caller's comparison fails and shows them instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            // Each pass reads the whole log from the start, so the lines of the previous pass must
            // go or they would be counted twice.
            lines.clear();
            std::istringstream in(server.accessLog());
            for (std::string line; std::getline(in, line);) {
                std::istringstream fields(line);
                std::string connection, requests, method, uri, status;
                // The first two fields are read only to step over them.
                fields >> connection >> requests >> method >> uri >> status;
                lines.push_back(method + " " + uri + " " + status);
            }
            // More lines than asked for are returned as well, so an unexpected extra request
            // breaks the caller's comparison.
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }

    static constexpr std::int64_t kSize = 70'001;
    NginxServer server;
    // Always resolves to a direct connection, so proxy settings on the machine cannot draw the
    // loopback requests away.
    SystemHTTPClient client{HTTPSessionConfiguration{},
                            [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); }};
};

TEST_F(FileSizeQueryNginxTest, HeadAnswersTheSize) {
    EXPECT_EQ(queryFileSize(client, sourceFor(server.url("/files/clip.bin")), false, {}), kSize);
    EXPECT_EQ(logLines(1), std::vector<std::string>{"HEAD /files/clip.bin 200"});
}

TEST_F(FileSizeQueryNginxTest, ARefusedHeadFallsBackToTheFirstByte) {
    EXPECT_EQ(queryFileSize(client, sourceFor(server.url("/nohead/clip.bin")), false, {}), kSize);
    // The 206 delivers a single byte, so the full size can only come from the total in its range
    // header.
    EXPECT_EQ(logLines(2), (std::vector<std::string>{"HEAD /nohead/clip.bin 405", "GET /nohead/clip.bin 206"}));
}

TEST_F(FileSizeQueryNginxTest, ARedirectToAnotherHostLeavesTheCookieBehind) {
    Source source = sourceFor(server.url("/hop/clip.bin"));
    source.cookie = "session=secret";
    EXPECT_EQ(queryFileSize(client, source, false, {}), kSize);
    // The redirect is followed within the first request, still as HEAD, and gives the size there.
    // No GET appears in the log.
    EXPECT_EQ(logLines(2), (std::vector<std::string>{"HEAD /hop/clip.bin 302", "HEAD /files/clip.bin 200"}));

    // The cookie does go to the source's own host.
    Source own = sourceFor(server.url("/nocookie/clip.bin"));
    own.cookie = "session=secret";
    // With the cookie this location answers 403 to HEAD and GET alike, so finding no size is the
    // sign that the cookie was sent.
    EXPECT_EQ(queryFileSize(client, own, false, {}), std::nullopt);
}

TEST_F(FileSizeQueryNginxTest, ARoutedFileIsAskedAnonymously) {
    Source source = sourceFor(server.url("/nocookie/clip.bin"));
    source.cookie = "session=secret";
    // The source still carries its cookie, yet the location that refuses cookies gives the size: a
    // routed file is asked for without it.
    EXPECT_EQ(queryFileSize(client, source, true, {}), kSize);
    // The engine's own entry takes the same road.
    EngineServices services;
    // A copy of the fixture's client, so the engine also connects directly.
    services.client = std::make_shared<SystemHTTPClient>(client);
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    // The scratch root is left unset; construction does not require one.
    const Engine engine(services);
    EXPECT_EQ(engine.fileSize(source, true), kSize);
    // Same engine and same source as the line above. Only the flag differs, so the cookie is sent
    // this time and the answer is 403.
    EXPECT_EQ(engine.fileSize(source, false), std::nullopt);
}

TEST_F(FileSizeQueryNginxTest, OnlyWebSchemesAreAsked) {
    EXPECT_EQ(queryFileSize(client, sourceFor("file:///etc/passwd"), false, {}), std::nullopt);
    // The server is asked over http but redirects to a file URL. That redirect is not followed:
    // HEAD ends without a size, the GET is tried and meets the same 302, and the query gives up.
    EXPECT_EQ(queryFileSize(client, sourceFor(server.url("/tofile/clip.bin")), false, {}), std::nullopt);
    EXPECT_EQ(logLines(2), (std::vector<std::string>{"HEAD /tofile/clip.bin 302", "GET /tofile/clip.bin 302"}));
}

TEST(FileSizeQuerySilentServerTest, ASilentServerIsGivenUpOnAtEachTimeOut) {
    testkit::SilentListener silent;
    SystemHTTPClient client{HTTPSessionConfiguration{},
                            [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); }};
    // A steady clock, so a change of the system time cannot distort the measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(queryFileSize(client, sourceFor("http://127.0.0.1:" + std::to_string(silent.port()) + "/x"), false, {}),
              std::nullopt);
    // The GET starts only once the HEAD has timed out, so the two waits add up. The lower bound
    // below allows 100 ms for timers that fire slightly early.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Both requests waited out their whole time-out, and no longer than a
    // loaded machine could stretch them.
    EXPECT_GE(elapsed, 2 * FileSizeQuery::requestTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(elapsed, std::chrono::seconds(60));
}

}  // namespace
}  // namespace tavro
