/*
 * Exercises MemoryHTTPClient, which answers from scripts stored by add instead of from a network,
 * and then uses it to drive the header, retry and validation code. A script holds statuses, a body
 * and perhaps a range and headers; data picks one for the request, records the request and shapes
 * the answer. Several tests depend on that record to count fetches or to see which headers were
 * sent. The closing two pass answers on to HTTPRangeResponseValidator, first good ones and then
 * scripted faults.
 */
#include "core/http/scripted_http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/http/http_retry.h"
#include "core/http/range_validation.h"
#include "core/http/request_headers.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

const std::string resource = "https://cdn.example.com/file.bin";

// HlsByteRange takes the length first and the offset second, the reverse of this helper's own
// arguments. The address must parse, because the optional is dereferenced directly.
HTTPRequest ranged(std::int64_t offset, std::int64_t length, const std::string& url = resource,
                   const std::string& method = "GET") {
    return HTTPRequest{*Url::parse(url), {}, HlsByteRange{length, offset}, method, std::nullopt};
}

HTTPRequest plain(const std::string& url = resource, const std::string& method = "GET") {
    return HTTPRequest{*Url::parse(url), {}, std::nullopt, method, std::nullopt};
}

// The letters repeat every 26 bytes, so a slice from the wrong offset shows up unless it is off by
// a multiple of 26: offset 900 starts with q, 950 with o.
std::string thousandBytes() {
    std::string body;
    for (int i = 0; i < 1000; ++i) body += static_cast<char>('a' + i % 26);
    return body;
}

TEST(MemoryHTTPClientTest, StatusesAnswerInTurnAndTheLastRepeats) {
    MemoryHTTPClient client;
    client.add(resource, {503, 503, 200}, "ok");
    std::vector<std::int64_t> statuses;
    for (int i = 0; i < 5; ++i) statuses.push_back(client.data(plain(), {}).status);
    EXPECT_EQ(statuses, (std::vector<std::int64_t>{503, 503, 200, 200, 200}));
}

TEST(MemoryHTTPClientTest, SlicesRangedAnswersFromTheWholeResource) {
    const std::string body = thousandBytes();
    MemoryHTTPClient client;
    client.add(resource, {206}, body);
    struct Case {
        std::int64_t offset, length;
        std::string expectedBody;
        std::optional<std::string> expectedRange;
    };
    // A range past the end is clipped: 950 with length 100 would end at 1049, but the last byte is
    // 999, so 50 bytes come back. A start at or beyond 1000 leaves nothing to describe and so has
    // no Content-Range. For the open range the end is counted from the start and the uncut body,
    // 100 + 1000 - 1 = 1099.
    const Case cases[] = {
        {900, 100, body.substr(900), "bytes 900-999/1000"},
        {950, 100, body.substr(950), "bytes 950-999/1000"},
        {0, 1, body.substr(0, 1), "bytes 0-0/1000"},
        {1000, 100, "", std::nullopt},
        {5000, 100, "", std::nullopt},
        // an open range gets the whole body and an unknown total
        {100, 0, body, "bytes 100-1099/*"},
    };
    for (const auto& c : cases) {
        const auto response = client.data(ranged(c.offset, c.length), {});
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(response.data, c.expectedBody) << c.offset;
        EXPECT_EQ(response.contentLength, static_cast<std::int64_t>(c.expectedBody.size()));
        EXPECT_EQ(headerValue(response.headers, "Content-Range"), c.expectedRange) << c.offset;
    }
}

TEST(MemoryHTTPClientTest, RangeSpecificScriptsAnswerFromTheirOwnStart) {
    MemoryHTTPClient client;
    // Three kinds of script coexist for one address: start and length, start alone, and neither.
    // The body of a script with a start is sent uncut, and its last byte follows from its size:
    // 900 + 10 - 1 = 909, although 100 bytes were asked for.
    client.add(resource, {206}, "0123456789", 900, 100);
    client.add(resource, {206}, "tail", 950);
    client.add(resource, {200}, "whole");

    auto exact = client.data(ranged(900, 100), {});
    EXPECT_EQ(exact.data, "0123456789");
    EXPECT_EQ(exact.headers.at("Content-Range"), "bytes 900-909/*");

    auto openLength = client.data(ranged(950, 10), {});
    EXPECT_EQ(openLength.data, "tail");
    EXPECT_EQ(openLength.headers.at("Content-Range"), "bytes 950-953/*");

    EXPECT_EQ(client.data(ranged(10, 10), {}).data, "whole");  // a 200 is answered as it is

    // A script's own Content-Range is kept.
    client.add(resource, {206}, "abc", 0, 3, {{"content-range", "bytes 7-9/10"}});
    const auto own = client.data(ranged(0, 3), {});
    // A single header shows that the client recognised the lower-case name and added no second
    // one.
    EXPECT_EQ(own.headers.size(), 1u);
    EXPECT_EQ(own.headers.at("content-range"), "bytes 7-9/10");
}

TEST(MemoryHTTPClientTest, HeadIsAnsweredFromTheWholeResourceWithoutABody) {
    MemoryHTTPClient client;
    client.add(resource, {200}, "body", std::nullopt, std::nullopt, {{"content-length", "4096"}});
    client.add(resource, {206}, "range", 0, 10);
    // The request fits the script for offset 0 and length 10, but a HEAD, in capitals or not, goes
    // to the whole-resource script. The length is the header's 4096, not the 4 bytes of the body.
    const auto head = client.data(ranged(0, 10, resource, "head"), {});
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.data.empty());
    EXPECT_EQ(head.contentLength, 4096);
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(client.requests()[0].method, "head");

    client.add(resource, {200}, "body", std::nullopt, std::nullopt, {{"Content-Length", "-1"}});
    EXPECT_EQ(client.data(plain(resource, "HEAD"), {}).contentLength, std::nullopt);
}

TEST(MemoryHTTPClientTest, UnknownURLsAre404AndRequestsCanBeReset) {
    MemoryHTTPClient client;
    client.add(resource, {200}, "x");
    const auto missing = client.data(plain("https://cdn.example.com/other"), {});
    EXPECT_EQ(missing, (HTTPResponse{404, "", std::nullopt, {}, std::nullopt}));

    // This is the first hit on this address, since the 404 went to another one. The replaced
    // script below therefore begins at its second status.
    client.data(plain(), {});
    EXPECT_EQ(client.requests().size(), 2u);
    client.resetRequests();
    EXPECT_TRUE(client.requests().empty());
    client.add(resource, {503, 200}, "x");  // replacing a script resets nothing but the script
    EXPECT_EQ(client.data(plain(), {}).status, 200);  // the hit count carried over
}

TEST(MemoryHTTPClientTest, CancellationBeforeAndDuringTheDelay) {
    MemoryHTTPClient client;
    client.add(resource, {200}, "x");
    std::stop_source stopped;
    stopped.request_stop();
    // A token already stopped ends the call before the request is recorded.
    EXPECT_THROW(client.data(plain(), stopped.get_token()), CancellationError);
    EXPECT_TRUE(client.requests().empty());

    // The delay is 30 seconds and the stop comes after about 30 milliseconds, so the wait itself
    // has to react to the token.
    client.setDelayNanoseconds(30'000'000'000ull);
    std::stop_source later;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        later.request_stop();
    });
    EXPECT_THROW(client.data(plain(), later.get_token()), CancellationError);
}

TEST(MemoryHTTPClientTest, ConcurrentFetchesShareOneClient) {
    MemoryHTTPClient client;
    client.add(resource, {206}, thousandBytes());
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable t is copied because it changes while the threads run; the client is
        // the shared object under test.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const auto response = client.data(ranged((t * 50 + i) % 1000, 10), {});
                EXPECT_EQ(response.status, 206);
            }
        });
    }
    // Destroying a jthread joins it, so the 4 * 50 requests are recorded before the count.
    threads.clear();
    EXPECT_EQ(client.requests().size(), 200u);
}

// The fetch path end to end: headers built from the source for the request's
// host, sent through the retry loop, the ranged answer validated.
TEST(MemoryHTTPClientTest, FetchPathCarriesHeadersRetriesAndValidatesRanges) {
    Source source;
    source.url = "https://www.example.com/watch";
    source.referrer = "https://www.example.com/";
    source.userAgent = "Agent/2";
    source.cookie = "sid=1";
    source.extraHeaders = {{"Authorization", "Bearer t"}, {"Origin", "https://www.example.com"}};

    MemoryHTTPClient client;
    const std::string own = "https://example.com/media.bin";
    const std::string foreign = "https://cdn.other.net/media.bin";
    client.add(own, {503, 206}, thousandBytes());
    client.add(foreign, {206}, thousandBytes());

    NoSleeper sleeper;
    for (const auto& url : {own, foreign}) {
        HTTPRequest request = ranged(100, 100, url);
        request.headers = HeaderBuilder::headers(source, request.url);
        const auto response = HTTPRetry::data(request, client, sleeper, 3);
        EXPECT_NO_THROW(HTTPRangeResponseValidator::validate(response.status,
                                                             static_cast<std::int64_t>(response.data.size()),
                                                             response.headers, 100, 100));
    }
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 3u);  // one 503 retried on the source's own site
    for (int i : {0, 1}) {
        EXPECT_EQ(requests[i].headers.at("Cookie"), "sid=1");
        EXPECT_EQ(requests[i].headers.at("Authorization"), "Bearer t");
    }
    // Comparing the whole map proves that neither Cookie nor Authorization reached the foreign
    // host.
    EXPECT_EQ(requests[2].headers,
              (HTTPHeaders{{"Referer", "https://www.example.com/"}, {"User-Agent", "Agent/2"},
                           {"Origin", "https://www.example.com"}}));
}

// Each way a server can get a ranged answer wrong, scripted and caught.
TEST(MemoryHTTPClientTest, ScriptedRangeFaultsAreCaught) {
    using Case = HTTPRangeResponseError::Case;
    // The request sent and the range the caller believes in are kept apart, so a row can make them
    // differ, as with a sent offset of 0 judged as -1.
    struct Fault {
        const char* what;
        std::function<void(MemoryHTTPClient&)> script;
        HTTPRequest request;
        std::int64_t offset, length;  // what the caller believes it asked for
        Case expected;
    };
    const std::string body = thousandBytes();
    // A row has to pass the earlier checks to reach its case. The plain request returns 1000 bytes
    // for an expected 1000 and so gets as far as the absent header, whereas 950 with length 100
    // yields 50 bytes and stops at the size.
    const Fault faults[] = {
        {"negative offset", [&](MemoryHTTPClient& c) { c.add(resource, {206}, body); }, ranged(0, 10), -1, 10,
         Case::invalidRequest},
        {"range ignored", [&](MemoryHTTPClient& c) { c.add(resource, {200}, body); }, ranged(100, 100), 100, 100,
         Case::rangeIgnored},
        // The client adds a Content-Range to every sliced answer; a 206 to a
        // request that lost its range comes back without one.
        {"no Content-Range", [&](MemoryHTTPClient& c) { c.add(resource, {206}, body); }, plain(), 0, 1000,
         Case::missingContentRange},
        {"malformed Content-Range",
         [&](MemoryHTTPClient& c) { c.add(resource, {206}, "x", 100, 1, {{"Content-Range", "bytes 100-100"}}); },
         ranged(100, 1), 100, 1, Case::malformedContentRange},
        {"another range",
         [&](MemoryHTTPClient& c) { c.add(resource, {206}, "x", 100, 1, {{"Content-Range", "bytes 0-0/1000"}}); },
         ranged(100, 1), 100, 1, Case::mismatchedRange},
        {"short body", [&](MemoryHTTPClient& c) { c.add(resource, {206}, body); }, ranged(950, 100), 950, 100,
         Case::truncatedBody},
    };
    for (const auto& f : faults) {
        MemoryHTTPClient client;
        f.script(client);
        const auto response = client.data(f.request, {});
        try {
            HTTPRangeResponseValidator::validate(response.status, static_cast<std::int64_t>(response.data.size()),
                                                 response.headers, f.offset, f.length);
            ADD_FAILURE() << "accepted: " << f.what;
        } catch (const HTTPRangeResponseError& error) {
            EXPECT_EQ(error.kind(), f.expected) << f.what;
        }
    }
}

}  // namespace
}  // namespace tavro
