/*
 * Exercises the HTTP client over real sockets, against one nginx process that every test in the
 * fixture shares and against proxies or silent listeners that single tests start for themselves.
 * The usual path is to build a GET with the fixture helper, adjust its range, method or body, send
 * it through a client, and check the response. What the client put on the wire is judged from
 * nginx's own account of the request, which comes back as text and is parsed into fields. Bodies
 * are compared with a computed byte pattern, so the files nginx serves and the expected slices
 * come from the same function. The documents are written once before the first test and must stay
 * unchanged, since later tests rely on their sizes and contents.
 */
#include "core/http/system_http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "core/http/proxy_settings_box.h"
#include "core/http/transport_error.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/file_contents.h"
#include "tests/support/loopback_port.h"
#include "tests/support/nginx_server.h"
#include "tests/support/proxy_servers.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::NginxOptions;
using testkit::NginxServer;
using testkit::readFile;
using testkit::writeFile;

// The same size gives the same bytes, and a shorter pattern is a prefix of a longer one, so tests
// can cut expected ranges out of it.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // Because 7 and 26 share no factor, each row of 26 bytes holds every letter once, and i / 26
    // shifts the next row by one. Index 0 gives 'a', index 1 gives 'h', and index 26 gives (182 +
    // 1) % 26 = 1, so 'b'. The sequence repeats only after 676 bytes, so data taken from a shifted
    // offset rarely passes for the right data.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// nginx answers /echo with the request as it arrived, one "name=value" line
// per header of interest.
std::map<std::string, std::string> echoed(const std::string& body) {
    // A name that occurs twice keeps its last value. Tests read with at(), so a field missing from
    // the answer throws instead of passing as empty.
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < body.size()) {
        const auto end = body.find('\n', start);
        // On a last line without a newline, end is npos; the difference is then still larger than
        // what is left, and substr cuts it to the end of the body.
        const std::string line = body.substr(start, end - start);
        const auto equals = line.find('=');
        // The split is at the first equals sign, so a value may contain more of them. An empty
        // value is stored too, which is how a header that nginx did not receive shows up: present
        // in the map, but "".
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

// Each location produces one kind of answer. The sub_filter under /chunked/ never matches, but
// having it makes nginx drop the Content-Length, so those bodies arrive with no announced size.
// /lying-range says 206 without a Content-Range. The 303 and 307 locations differ from the 302
// ones in how a client may change the method. $host carries no port, so tests compare it with a
// bare address.
const char* echoLocation = R"(
    absolute_redirect off;
    location = /echo {
        default_type text/plain;
        return 200 "method=$request_method
host=$host
port=$server_port
cookie=$http_cookie
authorization=$http_authorization
range=$http_range
accept-encoding=$http_accept_encoding
if-range=$http_if_range
user-agent=$http_user_agent
x-custom=$http_x_custom
via=$http_via
content-type=$content_type
content-length=$content_length
connection=$connection
";
    }
    location /chunked/ {
        sub_filter_types *;
        sub_filter 'never-present' 'x';
    }
    location /html/ { default_type "text/html; charset=utf-8"; }
    location /slow/ { limit_rate 64k; }
    location = /lying-range { return 206 "{{600}}"; }
    location = /redirect/same { return 302 /echo; }
    location = /redirect/to-other { return 302 http://127.0.0.2:{{port}}/echo; }
    location = /redirect/to-other-then-back { return 302 http://127.0.0.2:{{port}}/redirect/back; }
    location = /redirect/back { return 302 http://127.0.0.1:{{port}}/echo; }
    location = /redirect/to-tls { return 302 https://127.0.0.1:{{tlsPort}}/echo; }
    location = /redirect/tls-to-http { return 302 http://127.0.0.1:{{port}}/redirect/to-tls; }
    location = /redirect/loop { return 302 /redirect/loop; }
    location = /redirect/ftp { return 302 ftp://127.0.0.1/file; }
    location = /redirect/see-other { return 303 /echo; }
    location = /redirect/to-file { return 307 /files/small.bin; }
)";

// The server belongs to the whole suite and the scratch folder to a single test, as GoogleTest
// builds a new fixture object for each test.
class SystemHTTPClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        NginxOptions options;
        // Two loopback addresses of one nginx act as two hosts, which the cross-host redirects
        // need in order to leave the first one.
        options.addresses = {"127.0.0.1", "127.0.0.2"};
        options.tls = true;
        options.serverConfig = echoLocation;
        // 7 is the length of the marker itself. The marker must be in the text: if find returned
        // npos, replace would throw and no test in the suite would run. This has to happen before
        // the server gets the options.
        options.serverConfig.replace(options.serverConfig.find("{{600}}"), 7, std::string(600, 'x'));
        server_ = new NginxServer(options);
        const auto root = server_->documentRoot();
        std::filesystem::create_directories(root / "files");
        std::filesystem::create_directories(root / "chunked");
        std::filesystem::create_directories(root / "html");
        std::filesystem::create_directories(root / "slow");
        writeFile(root / "files/small.bin", pattern(1000));
        writeFile(root / "files/two-thousand.bin", pattern(2000));
        // 3 MiB plus 17 is 3145745 bytes, well above the 1 MiB memory cap one test sets, and not a
        // multiple of any power-of-two buffer, so the last piece of the body is a short one.
        writeFile(root / "files/large.bin", pattern(3 * 1024 * 1024 + 17));
        writeFile(root / "chunked/1000.bin", pattern(1000));
        // One byte more than its neighbour, so the pair sits on both sides of a cap of 1000.
        writeFile(root / "chunked/1001.bin", pattern(1001));
        writeFile(root / "chunked/large.bin", pattern(3 * 1024 * 1024 + 17));
        writeFile(root / "html/page.html", "<html></html>");
        writeFile(root / "slow/data.bin", pattern(200 * 1024));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static std::string url(const std::string& path, const std::string& address = "127.0.0.1") {
        return server_->url(path, address);
    }
    static std::string tlsURL(const std::string& path) { return server_->tlsURL(path); }

    // The request starts as a plain GET without range or body; tests set those members on the
    // returned value before sending it.
    static HTTPRequest get(const std::string& text, HTTPHeaders headers = {}) {
        auto parsed = Url::parse(text);
        EXPECT_TRUE(parsed) << text;
        return HTTPRequest{*parsed, std::move(headers), std::nullopt, "GET", std::nullopt};
    }

    // Needed for any test that expects a TLS request to succeed, because the server's certificate
    // is signed by an authority that the default configuration does not know.
    static HTTPSessionConfiguration trusting() {
        HTTPSessionConfiguration configuration;
        configuration.caBundle = server_->certificates()->caCertificate;
        return configuration;
    }

    testkit::TempFolder scratch_{"tavro-client"};
    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so it is
    // null outside that span and the url helpers must not be called then.
    static NginxServer* server_;
};

NginxServer* SystemHTTPClientTest::server_ = nullptr;


// --- Request shape -----------------------------------------------------------

TEST_F(SystemHTTPClientTest, SendsExactlyTheRequestsHeaders) {
    SystemHTTPClient client;
    auto response = client.data(get(url("/echo"), {{"Cookie", "sid=1"},
                                                   {"Authorization", "Bearer abc"},
                                                   {"User-Agent", "TestAgent/1"},
                                                   {"X-Custom", ""}}),
                                {});
    ASSERT_EQ(response.status, 200);
    const auto fields = echoed(response.data);
    EXPECT_EQ(fields.at("method"), "GET");
    EXPECT_EQ(fields.at("cookie"), "sid=1");
    EXPECT_EQ(fields.at("authorization"), "Bearer abc");
    EXPECT_EQ(fields.at("user-agent"), "TestAgent/1");
    // Empty here means that nginx saw no such header, so the client adds neither a Range nor an
    // Accept-Encoding of its own to a request without a range.
    EXPECT_EQ(fields.at("range"), "");
    EXPECT_EQ(fields.at("accept-encoding"), "");
    EXPECT_EQ(headerValue(response.headers, "Content-Type"), "text/plain");
    // The announced length and the bytes received are separate values and must agree for an
    // uncompressed body held in memory.
    EXPECT_EQ(response.contentLength, static_cast<std::int64_t>(response.data.size()));
    EXPECT_FALSE(response.streamedBodyBytes);
}

TEST_F(SystemHTTPClientTest, RangedRequestsAskForIdentityBytes) {
    SystemHTTPClient client;
    struct Case {
        HlsByteRange range;
        const char* header;
    };
    // A byte range is given as length first, then start. {50, 100} ends at 100 + 50 - 1 = 149, and
    // a length of 0 means open-ended, so {0, 100} becomes "bytes=100-".
    for (const auto& c : {Case{{50, 100}, "bytes=100-149"}, Case{{0, 100}, "bytes=100-"}}) {
        // The caller's own Range and Accept-Encoding must lose to the range member, whatever their
        // letter case. Compressed bytes would make the offsets meaningless, hence identity. /echo
        // still answers with its full text, so the fields can be read.
        auto request = get(url("/echo"), {{"range", "bytes=0-0"}, {"Accept-Encoding", "gzip"}});
        request.range = c.range;
        const auto fields = echoed(client.data(request, {}).data);
        EXPECT_EQ(fields.at("range"), c.header);
        EXPECT_EQ(fields.at("accept-encoding"), "identity");
    }

    auto ranged = get(url("/files/small.bin"));
    ranged.range = HlsByteRange{50, 100};
    const auto response = client.data(ranged, {});
    EXPECT_EQ(response.status, 206);
    // substr takes start and then length, the reverse of the order in the range above.
    EXPECT_EQ(response.data, pattern(1000).substr(100, 50));
    EXPECT_EQ(headerValue(response.headers, "Content-Range"), "bytes 100-149/1000");
}

TEST_F(SystemHTTPClientTest, StatusesAreResponsesNotFailures) {
    SystemHTTPClient client;
    EXPECT_EQ(client.data(get(url("/files/missing.bin")), {}).status, 404);
    auto head = get(url("/files/two-thousand.bin"));
    head.method = "HEAD";
    const auto response = client.data(head, {});
    EXPECT_EQ(response.status, 200);
    // For HEAD the announced length describes the body a GET would have had, so 2000 goes together
    // with empty data.
    EXPECT_EQ(response.contentLength, 2000);
    EXPECT_TRUE(response.data.empty());
}

TEST_F(SystemHTTPClientTest, RefusesWhatCouldEscapeTheRequestBeforeConnecting) {
    SystemHTTPClient client;
    // Two schemes outside http and https, then header values with a line break or a NUL byte, then
    // a header name with a space. The explicit length of 3 keeps the NUL in the string; a plain
    // literal would end at it.
    const std::vector<HTTPRequest> refused{
        get("ftp://127.0.0.1/file"),
        get("file:///etc/passwd"),
        get(url("/echo"), {{"X-Custom", "a\r\nInjected: yes"}}),
        get(url("/echo"), {{"X-Custom", std::string("a\0b", 3)}}),
        get(url("/echo"), {{"Bad Name", "x"}}),
    };
    // The log is taken before the loop because earlier tests share this server; only an unchanged
    // log shows that no refused request reached it.
    const auto before = server_->accessLog();
    for (const auto& request : refused) {
        EXPECT_THROW(client.data(request, {}), TransportError) << request.url.toString();
    }
    EXPECT_EQ(server_->accessLog(), before);
}

TEST_F(SystemHTTPClientTest, CredentialsInTheURLAreNotSentAsALogin) {
    SystemHTTPClient client;
    const auto fields =
        echoed(client.data(get("http://user:pw@127.0.0.1:" + std::to_string(server_->port()) + "/echo"), {}).data);
    // A client library may turn the user and password of a URL into Basic authentication by
    // itself; the empty field shows that this did not happen.
    EXPECT_EQ(fields.at("authorization"), "");
}

// --- Connections -------------------------------------------------------------

TEST_F(SystemHTTPClientTest, ManySmallRangesShareOneConnection) {
    SystemHTTPClient client;
    std::set<std::string> connections;
    for (int i = 0; i < 20; ++i) {
        auto request = get(url("/echo"));
        request.range = HlsByteRange{4, i * 4};
        // $connection is nginx's serial number for the connection, so twenty requests that put a
        // single value into the set all travelled over one connection.
        connections.insert(echoed(client.data(request, {}).data).at("connection"));
    }
    EXPECT_EQ(connections.size(), 1u);
    // Requests made one after another also reuse a single handle; a second one would mean that the
    // first was not given back in between.
    EXPECT_EQ(client.sessionFor(std::nullopt)->handlesCreated(), 1u);
}

TEST_F(SystemHTTPClientTest, ParallelRequestsAllComplete) {
    SystemHTTPClient client(trusting());
    std::atomic<int> good{0};
    {
        // The inner block is what waits for the workers: each jthread joins when the vector is
        // destroyed, so the count below is read after the last request has ended.
        std::vector<std::jthread> workers;
        for (int t = 0; t < 6; ++t) {
            // The loop variable is captured by value because it moves on while the thread runs;
            // the client and the counter are shared by reference.
            workers.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    // Plain and TLS side by side: DNS and TLS sessions are shared.
                    auto request = get(t % 2 ? tlsURL("/files/small.bin") : url("/files/small.bin"));
                    // Worker 3 in round 4 asks for 10 bytes from offset 304, so every request has
                    // its own place in the file. The highest start is 509, which stays inside the
                    // 1000 bytes.
                    request.range = HlsByteRange{10, t * 100 + i};
                    const auto response = client.data(request, {});
                    if (response.status == 206 && response.data == pattern(1000).substr(t * 100 + i, 10)) ++good;
                }
            });
        }
    }
    EXPECT_EQ(good.load(), 60);
}

// --- TLS ---------------------------------------------------------------------

TEST_F(SystemHTTPClientTest, VerifiesTheServerCertificate) {
    SystemHTTPClient trustingClient(trusting());
    EXPECT_EQ(trustingClient.data(get(tlsURL("/files/small.bin")), {}).data, pattern(1000));

    // The same URL with the default trust must fail, and as a TLS failure rather than a general
    // connection error. Together with the success above, this shows that the bundle makes the
    // difference.
    SystemHTTPClient systemTrust;
    try {
        systemTrust.data(get(tlsURL("/files/small.bin")), {});
        FAIL() << "a certificate from an unknown authority was accepted";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Case::secureConnectionFailed) << error.what();
    }
}

// --- Caps, deadlines, idle time and cancellation -------------------------------

TEST_F(SystemHTTPClientTest, CappedFetchStopsAtTheCap) {
    SystemHTTPClient client;
    struct Case {
        std::string path;
        std::int64_t cap;
        bool fits;
    };
    const std::vector<Case> cases{
        {"/files/two-thousand.bin", 1000, false},  // announced length too large
        {"/chunked/1001.bin", 1000, false},        // no length; the body passes the cap
        {"/chunked/1000.bin", 1000, true},         // exactly the cap
        {"/chunked/large.bin", 1024, false},
    };
    for (const auto& c : cases) {
        // The cap is inclusive: a body of exactly 1000 bytes passes a cap of 1000, and 1001 does
        // not.
        if (c.fits) {
            const auto response = client.probeData(get(url(c.path)), c.cap, 30, {});
            EXPECT_EQ(response.data.size(), static_cast<std::size_t>(c.cap)) << c.path;
            // Confirms that this answer announced no length, so the cap was really applied to the
            // bytes as they came in.
            EXPECT_FALSE(response.contentLength) << c.path;
            continue;
        }
        try {
            client.probeData(get(url(c.path)), c.cap, 30, {});
            ADD_FAILURE() << c.path << " passed its cap";
        } catch (const BodyOverCapError& error) {
            // The error for a body over its cap is also an engine error with a fixed kind and
            // message, and callers may depend on either view of it.
            EXPECT_EQ(error.kind(), EngineError::Case::badManifest) << c.path;
            EXPECT_EQ(error.message(), "Available quality metadata is invalid or too large.");
        }
    }
    // HEAD answers are never judged by their announced length.
    auto head = get(url("/files/two-thousand.bin"));
    head.method = "HEAD";
    // With a cap of 0 and an announced length of 2000, judging by the header would refuse this
    // answer, although no body follows.
    EXPECT_EQ(client.probeData(head, 0, 30, {}).status, 200);
}

TEST_F(SystemHTTPClientTest, ChunkedBodyPastEveryCapArrivesWhole) {
    SystemHTTPClient client;
    const auto response = client.data(get(url("/chunked/large.bin")), {});
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.contentLength);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MiB; the other
    // large bodies are compared in the same way.
    EXPECT_TRUE(response.data == pattern(3 * 1024 * 1024 + 17));
}

TEST_F(SystemHTTPClientTest, InMemoryBodiesHaveACapStreamedOnesDoNot) {
    HTTPSessionConfiguration configuration;
    // 1 MiB against bodies of just over 3 MiB. One path announces its length and the other does
    // not, so the cap must hold with and without a Content-Length.
    configuration.memoryBodyMaximumBytes = 1024 * 1024;
    SystemHTTPClient client(configuration);
    for (const char* path : {"/files/large.bin", "/chunked/large.bin"}) {
        try {
            client.data(get(url(path)), {});
            ADD_FAILURE() << path << " was held in memory past the cap";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Case::http) << path;
        }
        // Nor does a copy without a file hold it.
        EXPECT_THROW(client.forBrowserRouting(std::nullopt).data(get(url(path)), {}), EngineError) << path;
    }
    const auto file = scratch_.path() / "large";
    // The same client with the same cap delivers the whole body once it goes to a file: the cap
    // limits memory, not the size of a download. The second argument, false, lets the copy take
    // answers that are not ranges.
    EXPECT_EQ(client.streamingTo(file, false).data(get(url("/chunked/large.bin")), {}).streamedBodyBytes,
              3 * 1024 * 1024 + 17);
}

TEST_F(SystemHTTPClientTest, DeadlineOfACappedFetchEndsASilentRequest) {
    testkit::SilentListener silent;
    SystemHTTPClient client;
    const auto started = std::chrono::steady_clock::now();
    try {
        // The third argument is the deadline in seconds for the whole fetch. The listener never
        // answers, so nothing but this deadline can end the call in time.
        client.probeData(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/"), 1000, 1.0, {});
        FAIL() << "a silent server answered";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Case::timedOut);
    }
    // The bound is far above the one-second deadline so that a busy machine does not fail the
    // test, yet low enough to catch a deadline that is ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(SystemHTTPClientTest, IdleTimeOutEndsASilentTransferButNotASlowOne) {
    HTTPSessionConfiguration configuration;
    // The time-out counts from the last progress and not from the start: the silent server must
    // trip it, while a transfer of about 200 / 64 = 3.1 seconds must not.
    configuration.idleTimeout = std::chrono::seconds(2);
    SystemHTTPClient client(configuration);

    testkit::SilentListener silent;
    try {
        client.data(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/"), {});
        FAIL() << "a silent server answered";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Case::timedOut) << error.what();
    }

    // 200 KiB at 64 KiB/s takes longer than the idle time-out, but keeps moving.
    const auto response = client.data(get(url("/slow/data.bin")), {});
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.data == pattern(200 * 1024));
}

TEST_F(SystemHTTPClientTest, StopTokenAbortsAWaitingTransferPromptly) {
    testkit::SilentListener silent;
    SystemHTTPClient client;
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
    // Not atomic, and it need not be: the worker writes it before it ends, and the test reads it
    // only after join, which orders the two.
    std::chrono::steady_clock::time_point ended;
    std::jthread worker([&] {
        // Nothing may leave the thread function, since an exception escaping it would terminate
        // the whole test program. Any other error is swallowed, leaves the flag false and so fails
        // the check after the join.
        try {
            client.data(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/"), stop.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        ended = std::chrono::steady_clock::now();
    });
    // Gives the worker time to get into its wait on the silent server, so that the stop meets a
    // transfer in progress. The case of a token already stopped is tested separately at the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    worker.join();
    EXPECT_TRUE(cancelled.load());
    // Measured from the stop request and not from the start, so the 300 ms pause does not count.
    // The limit means that a stop must interrupt the wait and not be noticed only at some later
    // time-out.
    EXPECT_LT(ended - stoppedAt, std::chrono::seconds(1));

    // A token stopped beforehand must be honoured too, even though this server would answer at
    // once.
    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(client.data(get(url("/echo")), already.get_token()), CancellationError);
}

// --- Redirects -----------------------------------------------------------------

TEST_F(SystemHTTPClientTest, RedirectChainsScopeTheSourcesCredentials) {
    SystemHTTPClient client(trusting());
    const HTTPHeaders credentials{{"Cookie", "sid=1"}, {"Authorization", "Bearer abc"}, {"X-Custom", "kept"}};
    // The two flags tell whether the header is expected at the last hop, where the chain ends in
    // /echo.
    struct Case {
        std::string start;
        std::string endHost;
        bool cookie;
        bool authorization;
    };
    const std::vector<Case> cases{
        {url("/redirect/same"), "127.0.0.1", true, true},
        {url("/redirect/to-other"), "127.0.0.2", false, false},
        {url("/redirect/to-other-then-back"), "127.0.0.1", false, false},
        // Same host, another origin: the cookie may go up to https, the
        // Authorization of the http origin may not.
        {url("/redirect/to-tls"), "127.0.0.1", true, false},
        // Down to http and back: neither survives the plain hop.
        {tlsURL("/redirect/tls-to-http"), "127.0.0.1", false, false},
    };
    for (const auto& c : cases) {
        const auto response = client.data(get(c.start, credentials), {});
        ASSERT_EQ(response.status, 200) << c.start;
        const auto fields = echoed(response.data);
        EXPECT_EQ(fields.at("host"), c.endHost) << c.start;
        EXPECT_EQ(fields.at("cookie"), c.cookie ? "sid=1" : "") << c.start;
        EXPECT_EQ(fields.at("authorization"), c.authorization ? "Bearer abc" : "") << c.start;
        // Only credentials are scoped; an ordinary header goes along to each of these targets,
        // other hosts included.
        EXPECT_EQ(fields.at("x-custom"), "kept") << c.start;
    }
}

TEST_F(SystemHTTPClientTest, RedirectsEndAtTheHopCapAndOutsideTheWeb) {
    SystemHTTPClient client;
    try {
        client.data(get(url("/redirect/loop")), {});
        FAIL() << "an endless redirect ended";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Case::tooManyRedirects);
    }
    // The scheme rule for a first URL holds for a Location as well, and it gives a different error
    // kind than running out of hops.
    try {
        client.data(get(url("/redirect/ftp")), {});
        FAIL() << "a redirect to ftp was followed";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Case::badURL);
    }
}

TEST_F(SystemHTTPClientTest, RequestsWithABodyDoNotFollowRedirects) {
    SystemHTTPClient client;
    auto post = get(url("/redirect/same"));
    post.method = "POST";
    // The body is what stops the redirect from being followed: the 302 itself comes back with its
    // Location, so the data is not sent to a second address.
    post.body = "a=1";
    const auto response = client.probeData(post, 1 << 20, 30, {});
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(headerValue(response.headers, "Location"), "/echo");

    // Without a body even a DELETE follows the redirect, and a 303 turns it into a GET, as the
    // echoed method shows.
    auto seeOther = get(url("/redirect/see-other"));
    seeOther.method = "DELETE";
    EXPECT_EQ(echoed(client.data(seeOther, {}).data).at("method"), "GET");
}

// --- Streaming copies ------------------------------------------------------------

TEST_F(SystemHTTPClientTest, StreamingCopyWritesRangesToItsFile) {
    SystemHTTPClient client;
    const auto file = scratch_.path() / "part";
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // The second argument makes this copy take only range answers, and the third leaves HTML
    // allowed. The callback gets the bytes written so far and the announced total.
    auto streaming = client.streamingTo(file, true, false, [&](std::int64_t written, std::int64_t announced) {
        progress.emplace_back(written, announced);
    });

    auto ranged = get(url("/files/large.bin"));
    ranged.range = HlsByteRange{1024 * 1024, 5};
    const auto response = streaming.data(ranged, {});
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(response.data.empty());
    // A streamed body is reported by its count while data stays empty, so callers must look at the
    // count and the file and not at the data.
    EXPECT_EQ(response.streamedBodyBytes, 1024 * 1024);
    EXPECT_TRUE(readFile(file) == pattern(3 * 1024 * 1024 + 17).substr(5, 1024 * 1024));
    ASSERT_FALSE(progress.empty());
    // The announced figure is the length of the range, 1048576, and not the size of the whole
    // file, and the last call must report the finished state.
    const std::pair<std::int64_t, std::int64_t> last{1024 * 1024, 1024 * 1024};
    EXPECT_EQ(progress.back(), last);

    // A whole-body answer to a copy that takes only ranges leaves no file.
    std::filesystem::remove(file);
    const auto whole = streaming.data(get(url("/files/small.bin")), {});
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.data.empty());
    // An empty optional, not zero, is the sign that no body was written; the status alone, 200
    // here, does not tell the caller.
    EXPECT_FALSE(whole.streamedBodyBytes);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SystemHTTPClientTest, StreamingCopyKeepsAnUnexpectedPartialAnswerOnDisk) {
    SystemHTTPClient client;
    const auto file = scratch_.path() / "body";
    auto whole = client.streamingTo(file, false);
    auto ranged = get(url("/files/small.bin"));
    // Length 100 from offset 0, sent through a copy that was made for whole bodies. The 206 is
    // still written, and the status is what tells the caller that the file holds only a part.
    ranged.range = HlsByteRange{100, 0};
    const auto response = whole.data(ranged, {});
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(response.data.empty());
    EXPECT_EQ(response.streamedBodyBytes, 100);
    EXPECT_EQ(readFile(file), pattern(1000).substr(0, 100));

    // The same copy can be used again and writes to the same path, where the new body takes the
    // place of the 100 bytes and is not appended to them.
    const auto chunked = whole.data(get(url("/chunked/large.bin")), {});
    EXPECT_EQ(chunked.streamedBodyBytes, 3 * 1024 * 1024 + 17);
    EXPECT_TRUE(readFile(file) == pattern(3 * 1024 * 1024 + 17));
}

TEST_F(SystemHTTPClientTest, StreamingCopyRefusesAPartialAnswerLongerThanItsRange) {
    SystemHTTPClient client;
    auto streaming = client.streamingTo(scratch_.path() / "part");
    auto ranged = get(url("/lying-range"));
    // The range asks for 500 bytes and the location returns 600, so accepting the body would put
    // 100 bytes into the file that belong to no requested place.
    ranged.range = HlsByteRange{500, 0};
    try {
        streaming.data(ranged, {});
        FAIL() << "600 bytes were accepted for a range of 500";
    } catch (const BodyOverCapError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::badManifest);
    }
}

TEST_F(SystemHTTPClientTest, ARangeIsWrittenInPlaceOnlyUnderAHeadThatFits) {
    SystemHTTPClient client;
    const auto target = scratch_.path() / "target";
    const auto side = scratch_.path() / "side";
    const std::string before(4000, 'z');
    writeFile(target, before);
    // Captured by reference below, so that one copy can be made to refuse and then accept without
    // being built again.
    bool accept = true;
    std::vector<std::int64_t> judged;
    SystemHTTPClient::StreamOptions options;
    // Two destinations: rangeFile is an existing file patched at the range's offset, and file is
    // the place for a body that is not written in place. The tests below check that the second
    // stays absent.
    options.file = side;
    options.rangeFile = target;
    // The check sees the status and headers before any body byte is written, and its result
    // decides whether the body is taken. The recorded statuses show that it ran once for each
    // answer.
    options.checkHead = [&](std::int64_t status, const HTTPHeaders&) {
        judged.push_back(status);
        return accept;
    };
    auto inPlace = client.streaming(options);
    auto ranged = get(url("/files/large.bin"));
    ranged.range = HlsByteRange{1000, 1000};

    // A head the check refuses: nothing written, no body.
    accept = false;
    auto response = inPlace.data(ranged, {});
    EXPECT_EQ(response.status, 206);
    EXPECT_FALSE(response.streamedBodyBytes);
    EXPECT_EQ(readFile(target), before);

    // Accepted: exactly the range's place changes, and the side file is never made.
    accept = true;
    response = inPlace.data(ranged, {});
    EXPECT_EQ(response.streamedBodyBytes, 1000);
    // Bytes 0 to 999 and 2000 to 3999 keep their 'z', and only the 1000 in between change. The
    // file also stays 4000 long, so it must be opened without being truncated.
    const std::string expected = before.substr(0, 1000) + pattern(3 * 1024 * 1024 + 17).substr(1000, 1000) +
                                 before.substr(2000);
    EXPECT_TRUE(readFile(target) == expected);
    EXPECT_FALSE(std::filesystem::exists(side));
    EXPECT_EQ(judged, (std::vector<std::int64_t>{206, 206}));

    // A 206 that does not say where its bytes start is never written in place.
    auto lying = get(url("/lying-range"));
    // The length matches the 600 bytes returned and the check still accepts, so the missing
    // Content-Range is the only thing against this answer. The third recorded status shows that
    // the check was asked and that its yes was not enough.
    lying.range = HlsByteRange{600, 0};
    response = inPlace.data(lying, {});
    EXPECT_FALSE(response.streamedBodyBytes);
    EXPECT_TRUE(readFile(target) == expected);
    EXPECT_EQ(judged.size(), 3u);
}

TEST_F(SystemHTTPClientTest, UnexpectedHTMLIsNotWritten) {
    SystemHTTPClient client;
    const auto file = scratch_.path() / "page";
    // The third argument turns on the refusal of HTML. The page is served with a charset after its
    // type, so the comparison must cope with parameters in the Content-Type.
    auto streaming = client.streamingTo(file, false, true);
    const auto html = streaming.data(get(url("/html/page.html")), {});
    EXPECT_EQ(html.status, 200);
    EXPECT_FALSE(html.streamedBodyBytes);
    EXPECT_FALSE(std::filesystem::exists(file));

    // A refused page does not spoil the copy; its next answer is written as usual.
    const auto bytes = streaming.data(get(url("/files/small.bin")), {});
    EXPECT_EQ(bytes.streamedBodyBytes, 1000);
    EXPECT_EQ(readFile(file), pattern(1000));
}

TEST_F(SystemHTTPClientTest, BodyFileFailuresAreReported) {
    SystemHTTPClient client;
    // A folder at the path makes opening the body file fail, which is reported as an engine error
    // with a message for the user; the failed write further down keeps the system's error code
    // instead.
    std::filesystem::create_directories(scratch_.path() / "a-folder");
    try {
        client.streamingTo(scratch_.path() / "a-folder", false).data(get(url("/files/small.bin")), {});
        FAIL() << "a folder took a body";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::http);
        EXPECT_EQ(error.message(), "Could not prepare the browser download file on disk.");
    }
    // /dev/full opens fine and fails every write, as a full disk does.
    try {
        client.streamingTo("/dev/full", false).data(get(url("/files/small.bin")), {});
        FAIL() << "a write to a full device succeeded";
    } catch (const std::system_error& error) {
        // The code must survive the trip out of the transfer, so that a caller can tell a full
        // disk from a network problem.
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
}

// Each answer starts its body file afresh, yet a link the caller named is
// written through rather than replaced, and a longer earlier body leaves
// nothing behind.
TEST_F(SystemHTTPClientTest, StreamedBodyReplacesOnlyPlainFiles) {
    SystemHTTPClient client;
    const auto target = scratch_.path() / "target.bin";
    const auto link = scratch_.path() / "link.bin";
    writeFile(target, std::string(5000, 'x'));
    std::filesystem::create_symlink(target, link);
    const auto viaLink = client.streamingTo(link, false).data(get(url("/files/small.bin")), {});
    // The old target was 5000 bytes long, so finding exactly the 1000 new ones also proves that it
    // was truncated through the link.
    EXPECT_EQ(viaLink.streamedBodyBytes, 1000);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(target), pattern(1000));

    const auto plain = scratch_.path() / "plain.bin";
    writeFile(plain, std::string(5000, 'y'));
    auto request = get(url("/files/small.bin"));
    // A short 206 over a longer old file: without a fresh start, 4900 old bytes would remain
    // behind the 100 new ones.
    request.range = HlsByteRange{100, 0};
    const auto ranged = client.streamingTo(plain, false).data(request, {});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(readFile(plain), pattern(1000).substr(0, 100));
}

TEST_F(SystemHTTPClientTest, BrowserRoutedDownloadStreamsAnonymously) {
    SystemHTTPClient client;
    const auto file = scratch_.path() / "movie.routed-body";
    std::atomic<std::int64_t> lastWritten{0};
    auto routed = client.forBrowserRouting(file, false, [&](std::int64_t written, std::int64_t) { lastWritten = written; });

    // The headers are a mix of what must be dropped, namely both credentials and the custom one,
    // and what must pass, the If-Range that a resumed download needs.
    auto request = get(url("/echo"), {{"Cookie", "sid=1"},
                                      {"Authorization", "Bearer abc"},
                                      {"X-Custom", "x"},
                                      {"If-Range", "\"etag\""}});
    request.method = "POST";
    request.body = "secret=1";
    const auto response = routed.data(request, {});
    EXPECT_EQ(response.status, 200);
    ASSERT_TRUE(response.streamedBodyBytes);
    EXPECT_EQ(lastWritten.load(), *response.streamedBodyBytes);
    // The answer went to disk, so the echo is read from the file and not from the response.
    const auto fields = echoed(readFile(file));
    EXPECT_EQ(fields.at("cookie"), "");
    EXPECT_EQ(fields.at("authorization"), "");
    EXPECT_EQ(fields.at("x-custom"), "");
    EXPECT_EQ(fields.at("if-range"), "\"etag\"");
    // With a POST body nginx would have seen a Content-Length; the empty value shows that
    // "secret=1" was not sent.
    EXPECT_EQ(fields.at("content-length"), "");

    const auto redirect = routed.data(get(url("/redirect/to-file")), {});
    // The 307 goes back to the caller instead of being followed, and its own small body is not
    // written as if it were the download.
    EXPECT_EQ(redirect.status, 307);
    EXPECT_FALSE(redirect.streamedBodyBytes);

    auto large = client.forBrowserRouting(file).data(get(url("/files/large.bin")), {});
    EXPECT_EQ(large.streamedBodyBytes, 3 * 1024 * 1024 + 17);
    EXPECT_TRUE(large.data.empty());

    // Without a file the anonymous body stays in memory.
    auto head = get(url("/files/small.bin"), {{"Cookie", "sid=1"}});
    head.method = "HEAD";
    // Also a HEAD with a cap of 0: the announced 1000 must come through and must not count against
    // the cap.
    EXPECT_EQ(client.forBrowserRouting(std::nullopt).probeData(head, 0, 8, {}).contentLength, 1000);
}

// --- Proxies -------------------------------------------------------------------------

ResolvedProxy manual(ProxyScheme scheme, int port, std::optional<std::string> user = std::nullopt,
                     std::optional<std::string> password = std::nullopt) {
    // The user is part of the configuration while the password is passed beside it. Nothing is
    // checked here, so tests can build settings that are wrong on purpose.
    return ResolvedProxy(ProxyConfiguration{ProxyMode::manual, scheme, "127.0.0.1", port, std::move(user)},
                         std::move(password));
}

TEST_F(SystemHTTPClientTest, HTTPProxyWithBasicAuthentication) {
    testkit::TinyproxyServer proxy(testkit::ProxyLogin{"alice", "s3cret"});
    ProxySettingsBox settings(manual(ProxyScheme::http, proxy.port(), "alice", "s3cret"));
    // The client asks this function for the proxy, so updating the box changes the route without a
    // new client. The box is captured by reference and must outlive the client, which the order of
    // declaration ensures.
    SystemHTTPClient client(trusting(), [&] { return std::optional<ResolvedProxy>(settings.current()); });

    const auto plain = client.data(get(url("/echo")), {});
    ASSERT_EQ(plain.status, 200) << proxy.log();
    // The proxy adds a Via header and a direct request has none, so this field tells throughout
    // these tests which way a request went.
    EXPECT_NE(echoed(plain.data).at("via"), "");
    // The login is meant for the proxy alone and must not arrive at the target as an
    // Authorization.
    EXPECT_EQ(echoed(plain.data).at("authorization"), "");
    EXPECT_EQ(client.data(get(tlsURL("/files/small.bin")), {}).data, pattern(1000));

    // A refused login: a plain request gets the proxy's answer as its status
    // (tinyproxy says 401 to a wrong password, 407 to none); a tunnel the
    // proxy will not open is a failed connection that is not worth retrying.
    settings.update(manual(ProxyScheme::https, proxy.port(), "alice", "wrong"));
    EXPECT_EQ(client.data(get(url("/echo")), {}).status, 401);
    try {
        client.data(get(tlsURL("/echo")), {});
        FAIL() << "a tunnel opened with the wrong password";
    } catch (const TransportError& error) {
        EXPECT_EQ(error.kind(), TransportError::Case::other);
        EXPECT_FALSE(error.isTransient());
        // The message may end up in a log or on screen, so the password must not be part of it.
        EXPECT_EQ(std::string(error.what()).find("wrong"), std::string::npos);
    }
    // A user without a password counts as no login for this proxy, which is why the status changes
    // from 401 to 407.
    settings.update(manual(ProxyScheme::http, proxy.port(), "alice", std::nullopt));
    EXPECT_EQ(client.data(get(url("/echo")), {}).status, 407);
    EXPECT_THROW(client.data(get(tlsURL("/echo")), {}), TransportError);
}

TEST_F(SystemHTTPClientTest, ProxyChangeTakesEffectOnTheNextRequest) {
    testkit::TinyproxyServer proxy;
    ProxySettingsBox settings(ResolvedProxy::direct());
    SystemHTTPClient client(HTTPSessionConfiguration{}, [&] { return std::optional<ResolvedProxy>(settings.current()); });

    // Sessions are compared by pointer: the same proxy setting must give back the same object, so
    // its connections stay usable, and a changed setting must give another one.
    const auto firstSession = client.sessionFor(settings.current());
    EXPECT_EQ(echoed(client.data(get(url("/echo")), {}).data).at("via"), "");
    EXPECT_EQ(client.sessionFor(settings.current()), firstSession);

    settings.update(manual(ProxyScheme::http, proxy.port()));
    EXPECT_NE(echoed(client.data(get(url("/echo")), {}).data).at("via"), "");
    EXPECT_NE(client.sessionFor(settings.current()), firstSession);

    settings.update(ResolvedProxy::direct());
    EXPECT_EQ(echoed(client.data(get(url("/echo")), {}).data).at("via"), "");

    // A proxy that is not there fails the request instead of being bypassed.
    settings.update(manual(ProxyScheme::http, testkit::freeLoopbackPort()));
    EXPECT_THROW(client.data(get(url("/echo")), {}), TransportError);

    // A client over a given session keeps it whatever the proxy.
    auto session = std::make_shared<CurlSession>();
    SystemHTTPClient fixed(session, [&] { return std::optional<ResolvedProxy>(settings.current()); });
    settings.update(ResolvedProxy::direct());
    EXPECT_EQ(fixed.sessionFor(settings.current()), session);
    EXPECT_EQ(fixed.data(get(url("/echo")), {}).status, 200);
}

TEST_F(SystemHTTPClientTest, SOCKS5ProxiesCarryRequests) {
    testkit::MicrosocksServer open;
    testkit::MicrosocksServer guarded(testkit::ProxyLogin{"bob", "pa55"});
    ProxySettingsBox settings(manual(ProxyScheme::socks5, open.port()));
    SystemHTTPClient client(trusting(), [&] { return std::optional<ResolvedProxy>(settings.current()); });

    // The two schemes differ in who resolves host names, the client or the proxy. The targets here
    // are numeric addresses, so both must behave alike.
    for (const auto scheme : {ProxyScheme::socks5, ProxyScheme::socks5h}) {
        settings.update(manual(scheme, open.port()));
        EXPECT_EQ(client.data(get(url("/files/small.bin")), {}).data, pattern(1000));
        EXPECT_EQ(client.data(get(tlsURL("/files/small.bin")), {}).data, pattern(1000));
        settings.update(manual(scheme, guarded.port(), "bob", "pa55"));
        EXPECT_EQ(client.data(get(url("/files/small.bin")), {}).data, pattern(1000));
        settings.update(manual(scheme, guarded.port(), "bob", "wrong"));
        // A refused SOCKS login fails the handshake before any HTTP is exchanged, so even a plain
        // request throws here, where an HTTP proxy would answer with a status.
        EXPECT_THROW(client.data(get(url("/files/small.bin")), {}), TransportError);
    }
}

// The system setting is the environment's proxy variables; "direct"
// ignores them.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy) {
        for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
            // The value is copied before the variable is removed, because the pointer from getenv
            // need not stay valid after that. Variables that were not set are not recorded and so
            // stay unset afterwards.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("http_proxy", proxy.c_str(), 1);
    }
    ~ProxyEnvironment() {
        ::unsetenv("http_proxy");
        // Runs after the test's own http_proxy is removed; the other way round, a restored
        // http_proxy would be deleted again.
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SystemHTTPClientTest, SystemSettingUsesTheEnvironmentsProxy) {
    testkit::TinyproxyServer proxy;
    // Declared before the client, so the variables are set before it is built and restored only
    // after it is gone.
    ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));
    ProxySettingsBox settings(ResolvedProxy::system());
    SystemHTTPClient client(HTTPSessionConfiguration{}, [&] { return std::optional<ResolvedProxy>(settings.current()); });
    EXPECT_NE(echoed(client.data(get(url("/echo")), {}).data).at("via"), "");
    // The variables are still set at this point, so the empty Via below shows that a direct
    // setting overrules them.
    settings.update(ResolvedProxy::direct());
    EXPECT_EQ(echoed(client.data(get(url("/echo")), {}).data).at("via"), "");
}

TEST_F(SystemHTTPClientTest, ManualProxyThatCannotBeUsedSendsNothing) {
    // Neither the environment's proxy nor a direct connection stands in for
    // a manual proxy the user got wrong.
    testkit::TinyproxyServer proxy;
    ProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));
    // The query gives these requests a text that no other test sends, so both logs can be searched
    // for it.
    const std::string marker = "/echo?invalid-manual-proxy";
    // In turn an empty host, a host with a slash, port 0, and a password with a line break. The
    // last one names a proxy that is running, so only its password can be the reason for the
    // refusal.
    for (const auto& invalid : {ResolvedProxy(ProxyConfiguration{ProxyMode::manual, ProxyScheme::http, "", 8080}, {}),
                                ResolvedProxy(ProxyConfiguration{ProxyMode::manual, ProxyScheme::http, "a/b", 3128}, {}),
                                ResolvedProxy(ProxyConfiguration{ProxyMode::manual, ProxyScheme::socks5, "127.0.0.1", 0}, {}),
                                manual(ProxyScheme::http, proxy.port(), "alice", "line\nbreak")}) {
        ProxySettingsBox settings(invalid);
        SystemHTTPClient client(HTTPSessionConfiguration{}, [&] { return std::optional<ResolvedProxy>(settings.current()); });
        try {
            client.data(get(url(marker)), {});
            ADD_FAILURE() << "a request went out through " << invalid.configuration.host;
        } catch (const TransportError& error) {
            EXPECT_EQ(error.kind(), TransportError::Case::invalidProxy);
            // Trying again cannot repair a wrong setting, so the error must not invite a retry.
            EXPECT_FALSE(error.isTransient());
        }
    }
    // Two ways out are ruled out: the proxy's log would show a request that fell back to the
    // environment, and the nginx log one that went there directly.
    EXPECT_EQ(proxy.log().find("invalid-manual-proxy"), std::string::npos);
    EXPECT_EQ(server_->accessLog().find("invalid-manual-proxy"), std::string::npos);
}

}  // namespace
}  // namespace tavro
