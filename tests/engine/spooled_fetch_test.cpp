// Pieces fetched a few at a time into memory and handed over in play order
// per track: order whatever the finishing order, the window that bounds what
// waits, and the sentence of every refusal.

#include "core/engine/spooled_fetch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/http/http_status_text.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/fetch_test_support.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Two tracks of `count` pieces each, interleaved as a download fetches them.
struct Pieces {
    std::vector<PlannedSegment> planned;
    std::vector<SpooledFetch::Item> items;

    explicit Pieces(std::size_t count, const std::string& scheme = "https") {
        planned.reserve(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            for (const char letter : {'v', 'a'}) {
                const std::string name = std::string(1, letter) + "_" + std::to_string(i) + ".ts";
                planned.emplace_back(scheme + "://m.test/" + name, std::nullopt, HlsKey::none(), name,
                                     static_cast<std::int64_t>(i), std::nullopt);
                items.push_back({letter == 'v' ? 0u : 1u, i, &planned.back()});
            }
        }
    }
};

std::string bodyOf(const std::string& url) { return "body of " + url; }

TEST(SpooledFetchTest, EachTrackIsHandedOverInPlayOrderWithinItsWindow) {
    constexpr std::size_t kCount = 40;
    constexpr std::size_t kWindow = 4;
    const Pieces pieces(kCount);
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::size_t> handedWhenAsked;  // by URL: hand-overs of its track so far
    std::size_t handed[2] = {0, 0};
    std::size_t asked = 0;
    testkit::FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) {
        const std::string url = request.url.toString();
        const std::size_t track = url.find("/v_") != std::string::npos ? 0 : 1;
        std::unique_lock lock(mutex);
        handedWhenAsked[url] = handed[track];
        ++asked;
        changed.notify_all();
        // The first piece of each track answers last of the pieces its
        // window lets start, so every other one waits in memory for it.
        if (url.ends_with("_0.ts")) changed.wait(lock, [&] { return asked >= 2 * kWindow; });
        return HTTPResponse{.status = 200, .data = bodyOf(url)};
    });
    NoSleeper sleeper;
    const SpooledFetch fetch(client, sleeper, 3, 6, kWindow);
    std::vector<std::size_t> order[2];
    fetch.run(pieces.items, 2, Source{},
              [&](const SpooledFetch::Item& item, std::string& body) {
                  EXPECT_EQ(body, bodyOf(item.piece->url.str()));
                  order[item.track].push_back(item.position);
                  std::lock_guard lock(mutex);
                  ++handed[item.track];
              },
              {});
    for (const auto& positions : order) {
        ASSERT_EQ(positions.size(), kCount);
        for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(positions[i], i);
    }
    for (const SpooledFetch::Item& item : pieces.items) {
        // Started only while fewer than the window were ahead of it.
        EXPECT_LT(item.position, handedWhenAsked.at(item.piece->url.str()) + kWindow) << item.piece->url;
    }
}

TEST(SpooledFetchTest, RefusalsEndTheFetchWithTheirSentence) {
    struct Case {
        const char* what;
        int status;
        const char* scheme;
        EngineError expected;
    };
    const Case cases[] = {
        {"not found", 404, "https", EngineError::http(httpStatusSentence(404))},
        {"forbidden", 403, "https", EngineError::expired(httpStatusSentence(403))},
        {"unauthorised", 401, "https", EngineError::expired(httpStatusSentence(401))},
        {"not a web address", 200, "ftp", EngineError::badManifest("unsupported URL scheme")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Pieces pieces(6, c.scheme);
        testkit::FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) {
            const bool failing = request.url.toString().ends_with("v_3.ts");
            return HTTPResponse{.status = failing ? c.status : 200, .data = "x"};
        });
        NoSleeper sleeper;
        std::size_t handed = 0;
        try {
            SpooledFetch(client, sleeper, 1, 2).run(
                pieces.items, 2, Source{}, [&](const SpooledFetch::Item&, std::string&) { ++handed; }, {});
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const EngineError& error) {
            EXPECT_EQ(error, c.expected);
        }
        EXPECT_LT(handed, pieces.items.size());
    }
}

TEST(SpooledFetchTest, AStopEndsTheFetchWhilePiecesWaitForTheirWindowOrAnAnswer) {
    const Pieces pieces(30);
    std::stop_source stop;
    testkit::FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token token) {
        // The first video piece answers only its stop, so the later video
        // pieces are held back by the window.
        if (request.url.toString().ends_with("v_0.ts")) {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, token, [] { return false; });
            throw CancellationError();
        }
        return HTTPResponse{.status = 200, .data = "x"};
    });
    NoSleeper sleeper;
    bool cancelled = false;
    try {
        SpooledFetch(client, sleeper, 1, 4, 3)
            .run(pieces.items, 2, Source{},
                 [&](const SpooledFetch::Item& item, std::string&) {
                     if (item.track == 1 && item.position == 1) stop.request_stop();
                 },
                 stop.get_token());
    } catch (const std::exception& error) {
        cancelled = isCancellation(error);
    }
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace tavro
