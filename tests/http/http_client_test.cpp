/*
 * Tests the size cap that the client interface builds on top of a plain fetch, the probe client
 * that puts a cap on plain fetches too, and the text of Range headers. A small client returns
 * bodies of a chosen size, so the default capped fetch runs unchanged over it.
 */
#include "core/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/http/probe_http_client.h"
#include "core/http/scripted_http_client.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

HTTPRequest get(const std::string& text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url) << text;
    // A bad URL is recorded as a failure above; the empty fallback then avoids dereferencing a
    // missing value.
    return HTTPRequest{url.value_or(Url{}), {}, std::nullopt, "GET", std::nullopt};
}

// Answers every request with a body of the given size, and can stop the
// caller's token while "the transfer" runs.
class SizedClient final : public HTTPClient {
public:
    explicit SizedClient(std::size_t size) : size_(size) {}
    // Not owned, and null unless a test wants the stop to arrive in mid-transfer.
    std::stop_source* stopDuringTransfer = nullptr;
    HTTPResponse data(const HTTPRequest&, std::stop_token) override {
        if (stopDuringTransfer) stopDuringTransfer->request_stop();
        return HTTPResponse{200, std::string(size_, 'x'), static_cast<std::int64_t>(size_), {}, std::nullopt};
    }

private:
    std::size_t size_;
};

void expectTooLarge(const std::function<void()>& call) {
    try {
        call();
        // FAIL returns from the enclosing function, which is why this helper has to return void.
        FAIL() << "expected the capped fetch to refuse the body";
    } catch (const BodyOverCapError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::badManifest);
        EXPECT_EQ(error.message(), "Available quality metadata is invalid or too large.");
    }
}

TEST(HTTPClientTest, DefaultCappedFetchAcceptsBodiesUpToTheCap) {
    SizedClient ten(10);
    // The cap is inclusive: 10 bytes pass a cap of 10 and fail one of 9. A negative cap refuses
    // the body, while an empty body fits a cap of 0.
    EXPECT_EQ(ten.probeData(get("https://a.example/m"), 10, 5, {}).data.size(), 10u);
    expectTooLarge([&] { ten.probeData(get("https://a.example/m"), 9, 5, {}); });
    expectTooLarge([&] { ten.probeData(get("https://a.example/m"), -1, 5, {}); });

    SizedClient empty(0);
    EXPECT_EQ(empty.probeData(get("https://a.example/m"), 0, 5, {}).status, 200);
}

TEST(HTTPClientTest, DefaultCappedFetchDropsTheAnswerOfACancelledTask) {
    SizedClient client(3);
    std::stop_source stop;
    client.stopDuringTransfer = &stop;
    // The client ignores the token and delivers three bytes, well under the cap. The exception
    // thus shows that the token is checked again after the transfer.
    EXPECT_THROW(client.probeData(get("https://a.example/m"), 100, 5, stop.get_token()), CancellationError);
}

TEST(HTTPClientTest, StatusesAreAnswersNotFailures) {
    MemoryHTTPClient client;
    client.add("https://a.example/gone", {404}, "not here");
    const auto response = client.data(get("https://a.example/gone"), {});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.data, "not here");
}

TEST(HTTPClientTest, ProbeClientCapsEveryPlainFetch) {
    // 9 MiB is refused and 2 MiB passes through plain data(), so the probe's built-in cap lies
    // between them. An explicit cap of 1 MiB still applies to the same 2 MiB body.
    SizedClient big(9 * 1024 * 1024);
    ProbeHTTPClient probe(big);
    expectTooLarge([&] { probe.data(get("https://a.example/m"), {}); });

    SizedClient twoMiB(2 * 1024 * 1024);
    ProbeHTTPClient probe2(twoMiB);
    EXPECT_EQ(probe2.data(get("https://a.example/m"), {}).data.size(), 2u * 1024 * 1024);
    expectTooLarge([&] { probe2.probeData(get("https://a.example/m"), 1024 * 1024, 5, {}); });
}

TEST(HTTPClientTest, RangeHeaderValues) {
    struct Case {
        HlsByteRange range;
        std::string expected;
    };
    // Each range is written as length, then offset. 100 bytes from 0 end at 0 + 100 - 1 = 99, and
    // a length of zero or less leaves the end open.
    const Case cases[] = {
        {{100, 0}, "bytes=0-99"},
        {{1, 500}, "bytes=500-500"},
        {{0, 500}, "bytes=500-"},
        {{-3, 7}, "bytes=7-"},
        // The last byte would pass the largest position: left open, never wrapped.
        {{INT64_MAX, 10}, "bytes=10-"},
    };
    for (const auto& c : cases) EXPECT_EQ(rangeHeaderValue(c.range), c.expected);
}

}  // namespace
}  // namespace tavro
