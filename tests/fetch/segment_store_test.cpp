/*
 * Checks how the segment store turns a list of pieces into files in a scratch folder, using
 * scripted clients instead of a network. A fetch checks the names, reuses files of the expected
 * size, requests the rest on several workers and returns the paths in list order. Without a
 * bandwidth limit a piece is one request; with one it comes in chunks that continue from the
 * file's current length. The fixture gives the limiter a manual clock, so waiting can be measured
 * without real time passing.
 */
#include "core/fetch/segment_store.h"
#include "core/http/http_status_text.h"

#include <gtest/gtest.h>

#include <latch>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/http/scripted_http_client.h"
#include "core/model/engine_error.h"
#include "core/model/segment_plan.h"
#include "core/util/cancellation.h"
#include "core/util/clock.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::TempFolder;
using testkit::fetchPatternBody;
using testkit::FunctionHTTPClient;
using testkit::readFile;
using testkit::writeFile;

const std::string kBase = "https://media.example/";

// The output name is also the last part of the URL unless a resource is given, which lets several
// pieces share one resource. HlsByteRange takes the length first and the offset second; a length
// of 0 means up to the end of the resource.
PlannedSegment piece(const std::string& name, std::optional<HlsByteRange> range = std::nullopt,
                     std::optional<std::int64_t> expected = std::nullopt, const std::string& resource = "") {
    PlannedSegment p;
    p.url = kBase + (resource.empty() ? name : resource);
    p.byteRange = range;
    p.outputName = name;
    p.expectedBytes = expected;
    return p;
}

Source source() {
    Source s;
    s.url = kBase + "index.m3u8";
    return s;
}

// Returns the EngineError thrown by the body so that a test can compare it whole. Other exceptions
// pass through. If nothing is thrown, the test is marked as failed and a filler error is returned,
// as the function must return something.
template <class Body>
EngineError engineErrorOf(Body&& body) {
    try {
        body();
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no EngineError";
    return EngineError::http("none");
}

class SegmentStoreTest : public ::testing::Test {
protected:
    TempFolder dir;
    // Built from dir, so it has to be declared after it. The folder does not exist yet; the store
    // creates it.
    std::filesystem::path scratch = dir / "scratch";
    NoSleeper sleeper;
    ManualMonotonicClock clock;
    std::shared_ptr<ManualSleeper> limiterSleeper = std::make_shared<ManualSleeper>(&clock);
    // The fixture owns the clock as a plain member, so the shared pointer gets a deleter that does
    // nothing. The clock is declared before the limiter and therefore outlives it.
    BandwidthLimiter limiter{std::nullopt, BandwidthLimiter::Timing{
                                               std::shared_ptr<const MonotonicClock>(&clock, [](auto*) {}),
                                               limiterSleeper}};
    std::vector<ProgressUpdate> progress;

    // Each call makes a new store with three attempts per request and adds its reports to
    // progress. That vector has no lock, so the reports must arrive one at a time.
    std::vector<std::filesystem::path> fetch(HTTPClient& client, const std::vector<PlannedSegment>& pieces,
                                             std::int64_t concurrency = 6, std::stop_token token = {}) {
        SegmentStore store({client, sleeper, limiter, 3}, scratch, concurrency);
        return store.fetch(pieces, source(), [this](const ProgressUpdate& u) { progress.push_back(u); }, token);
    }

    std::filesystem::path file(const std::string& name) const { return scratch / name; }
};

TEST_F(SegmentStoreTest, EmptyListCreatesTheFolderAndReportsOnce) {
    MemoryHTTPClient client;
    EXPECT_TRUE(fetch(client, {}).empty());
    EXPECT_TRUE(std::filesystem::is_directory(scratch));
    // The fields are the bytes so far, a value that stays 0 in these tests, the pieces done and
    // the number of pieces. Even an empty list gets its opening report.
    EXPECT_EQ(progress, (std::vector<ProgressUpdate>{{0, 0, 0, 0}}));
}

TEST_F(SegmentStoreTest, PiecesComeBackInListOrder) {
    MemoryHTTPClient client;
    for (const char* name : {"a.ts", "b.ts", "c.ts"}) client.add(kBase + name, {200}, std::string(name) + "!");
    // With a single worker the requests go out in list order too, which the checks on requests[0]
    // and requests[2] rely on.
    const auto files = fetch(client, {piece("a.ts"), piece("b.ts"), piece("c.ts")}, 1);
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{file("a.ts"), file("b.ts"), file("c.ts")}));
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].url.toString(), kBase + "a.ts");
    EXPECT_EQ(requests[2].url.toString(), kBase + "c.ts");
    EXPECT_EQ(readFile(file("b.ts")), "b.ts!");
    // Each body is its five-letter-long name and mark, such as "a.ts!", so three pieces make 15
    // bytes.
    EXPECT_EQ(progress.back(), (ProgressUpdate{15, 0, 3, 3}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"scratch"});
}

TEST_F(SegmentStoreTest, APlansPiecesAreFetchedInPlaceInPlanOrder) {
    MemoryHTTPClient client;
    for (const char* name : {"v_init.mp4", "v1.m4s", "v2.m4s", "a1.m4s"}) client.add(kBase + name, {200}, name);
    SegmentPlan plan;
    plan.initSegments = {piece("v_init.mp4")};
    plan.video = {piece("v1.m4s"), piece("v2.m4s")};
    plan.audio = {piece("a1.m4s")};
    SegmentStore store({client, sleeper, limiter, 3}, scratch, 2);
    // The plan's order is initialization sections, then video, then audio. Two workers may finish
    // in another order without changing the result.
    EXPECT_EQ(store.fetch(plan.allMedia(), source(), {}),
              (std::vector<std::filesystem::path>{file("v_init.mp4"), file("v1.m4s"), file("v2.m4s"), file("a1.m4s")}));
    EXPECT_EQ(readFile(file("v2.m4s")), "v2.m4s");
}

TEST_F(SegmentStoreTest, ConcurrentPiecesKeepListOrderWhenTheLastFinishesFirst) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    // All three requests meet before any answers; c.ts answers first and the
    // others wait until its progress was reported, so nothing hangs on timing.
    std::latch allArrived(3);
    std::atomic<bool> firstReported{false};
    FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) {
        const int now = ++running;
        peak = std::max(peak.load(), now);
        // The latch opens only when three requests are in flight, so fewer than three workers
        // would block here for good.
        allArrived.arrive_and_wait();
        const std::string name = request.url.lastPathSegment();
        // Blocks while the flag is false. The progress callback sets the flag before it notifies,
        // so a thread that arrives late sees true and does not wait.
        if (name != "c.ts") firstReported.wait(false);
        --running;
        return HTTPResponse{.status = 200, .data = name};
    });
    SegmentStore store({client, sleeper, limiter, 3}, scratch, 6);
    const auto files = store.fetch({piece("a.ts"), piece("b.ts"), piece("c.ts")}, source(),
                                   [&](const ProgressUpdate& u) {
                                       progress.push_back(u);
                                       if (u.segmentsDone >= 1) {
                                           firstReported = true;
                                           firstReported.notify_all();
                                       }
                                   },
                                   {});
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{file("a.ts"), file("b.ts"), file("c.ts")}));
    EXPECT_EQ(peak.load(), 3);
    // Entry 0 is the opening report, so the first finished piece is entry 1.
    EXPECT_EQ(progress[1], (ProgressUpdate{4, 0, 1, 3}));  // c.ts, 4 bytes, first
}

TEST_F(SegmentStoreTest, CompletePiecesAreReusedWithoutARequest) {
    MemoryHTTPClient client;
    client.add(kBase + "b.ts", {200}, "fresh");
    client.add(kBase + "c.ts", {200}, "fresh");
    std::filesystem::create_directories(scratch);
    writeFile(file("a.ts"), "12345");  // complete
    writeFile(file("b.ts"), "123");    // wrong size
    writeFile(file("c.ts"), "stale");  // cannot be proven complete
    fetch(client, {piece("a.ts", std::nullopt, 5), piece("b.ts", std::nullopt, 5), piece("c.ts")});
    // b.ts has 3 of its 5 bytes. c.ts has no expected size, so it is fetched again although its
    // old text is as long as the new one.
    ASSERT_EQ(client.requests().size(), 2u);
    EXPECT_EQ(readFile(file("a.ts")), "12345");
    EXPECT_EQ(readFile(file("b.ts")), "fresh");
    EXPECT_EQ(readFile(file("c.ts")), "fresh");
    // The reused a.ts counts like a fetched piece: 5 + 5 + 5 bytes.
    EXPECT_EQ(progress.back(), (ProgressUpdate{15, 0, 3, 3}));
}

TEST_F(SegmentStoreTest, FailingStatusesAndSchemes) {
    MemoryHTTPClient client;
    client.add(kBase + "gone.ts", {403}, "");
    // A 403 is reported as an expired source, not as a plain HTTP error like the 404 that the
    // client gives for a URL it does not know.
    EXPECT_EQ(engineErrorOf([&] { fetch(client, {piece("gone.ts")}); }), EngineError::expired(httpStatusSentence(403)));
    EXPECT_EQ(engineErrorOf([&] { fetch(client, {piece("missing.ts")}); }), EngineError::http(httpStatusSentence(404)));
    // A URL text that does not parse is refused like a foreign scheme.
    for (const std::string text : {"file:///etc/passwd", "media.example/x.ts", "https://media example/x.ts", ""}) {
        PlannedSegment local = piece("x.ts");
        local.url = text;
        EXPECT_EQ(engineErrorOf([&] { fetch(client, {local}); }), EngineError::badManifest("unsupported URL scheme"))
            << text;
    }
}

TEST_F(SegmentStoreTest, OutputNamesMustBePlainAndUnique) {
    MemoryHTTPClient client;
    client.add(kBase + "a.ts", {200}, "a");
    // The last name needs its length of 3 spelled out; built from the bare literal it would end at
    // the zero byte and become the valid name "a".
    for (const std::string& name : std::vector<std::string>{"../escape.ts", "sub/a.ts", "/abs.ts", ".", "..", "", std::string("a\0b", 3)}) {
        EXPECT_EQ(engineErrorOf([&] { fetch(client, {piece(name, std::nullopt, std::nullopt, "a.ts")}); }),
                  EngineError::badManifest("invalid segment file name"))
            << name;
    }
    // The two pieces ask for different bytes but would write to the same file.
    EXPECT_EQ(engineErrorOf([&] {
                  fetch(client, {piece("a.ts"), piece("a.ts", HlsByteRange{1, 0}, std::nullopt, "a.ts")});
              }),
              EngineError::badManifest("duplicate segment file name"));
    // The client could have answered a.ts, so an empty request list proves that names are checked
    // before anything is sent.
    EXPECT_TRUE(client.requests().empty());
    EXPECT_TRUE(SegmentStore::isPlainFileName(".hidden.ts"));
}

TEST_F(SegmentStoreTest, CacheAnsweringOtherBytesIsAskedOnceMoreWithoutCache) {
    const std::string resource = fetchPatternBody(1000);
    int calls = 0;
    FunctionHTTPClient client([&](const HTTPRequest&, std::stop_token) {
        ++calls;
        // The first answer holds bytes 0 to 99 although 100 to 199 were asked for; later answers
        // are right.
        return testkit::fetchPartialAnswer(resource, calls == 1 ? 0 : 100, 100);
    });
    fetch(client, {piece("p.ts", HlsByteRange{100, 100}, std::nullopt, "r.mp4")});
    ASSERT_EQ(client.requests().size(), 2u);
    EXPECT_EQ(client.requests()[1].headers.at("Cache-Control"), "no-cache");
    EXPECT_EQ(readFile(file("p.ts")), resource.substr(100, 100));

    FunctionHTTPClient stubborn([&](const HTTPRequest&, std::stop_token) {
        return testkit::fetchPartialAnswer(resource, 0, 100);
    });
    EXPECT_EQ(engineErrorOf([&] { fetch(stubborn, {piece("q.ts", HlsByteRange{100, 100}, std::nullopt, "r.mp4")}); }),
              EngineError::http("invalid byte-range response: mismatchedRange"));
    // A second wrong range ends the piece at once, even though the store was given three attempts.
    EXPECT_EQ(stubborn.requests().size(), 2u);
}

TEST_F(SegmentStoreTest, OpenRangeFileHoldsTheResourceFromTheOffset) {
    const std::string resource = fetchPatternBody(1000);
    MemoryHTTPClient client;
    client.add(kBase + "r.mp4", {206}, resource.substr(600), 600);
    std::filesystem::create_directories(scratch);
    // A file whose size happens to equal the offset is not a prefix to continue.
    writeFile(file("tail.mp4"), std::string(600, 'x'));
    // Offset 600 of a 1000-byte resource leaves 400 bytes, which must replace the 600 old ones,
    // not follow them.
    fetch(client, {piece("tail.mp4", HlsByteRange{0, 600}, std::nullopt, "r.mp4")});
    EXPECT_EQ(readFile(file("tail.mp4")), resource.substr(600));
    EXPECT_EQ(client.requests()[0].range, (HlsByteRange{0, 600}));
}

TEST_F(SegmentStoreTest, ThrottledChunkSizesFollowTheLimit) {
    struct Case {
        std::int64_t rate;
        std::int64_t chunk;
    };
    // The chunk is a quarter of the rate within bounds: 100,000 gives 25,000; 2,000,000 would give
    // 500,000 but is held to 262,144; 3 would give less than one byte and is raised to 1.
    for (const Case c : {Case{2'000'000, 262'144}, Case{100'000, 25'000}, Case{3, 1}}) {
        SCOPED_TRACE(c.rate);
        limiter.setLimit(c.rate);
        // At one byte per chunk a long resource would need a request for each byte, so the slowest
        // case uses only three bytes.
        const std::string resource = fetchPatternBody(c.rate == 3 ? 3 : 300'000);
        MemoryHTTPClient client;
        client.add(kBase + "r.ts", {206}, resource);
        // The cases share one file name, and a file left by the last case would be continued
        // instead of started at offset 0.
        std::filesystem::remove_all(scratch);
        fetch(client, {piece("r.ts")});
        EXPECT_EQ(client.requests()[0].range, (HlsByteRange{c.chunk, 0}));
        EXPECT_EQ(readFile(file("r.ts")), resource);
    }
}

TEST_F(SegmentStoreTest, ThrottledPieceContinuesFromItsFile) {
    limiter.setLimit(100'000);
    const std::string resource = fetchPatternBody(300'000);
    MemoryHTTPClient client;
    client.add(kBase + "r.ts", {206}, resource);
    std::filesystem::create_directories(scratch);
    writeFile(file("r.ts"), resource.substr(0, 200'000));
    // The server's resource is shorter than the plan expects.
    EXPECT_EQ(engineErrorOf([&] { fetch(client, {piece("r.ts", std::nullopt, 500'000)}); }),
              EngineError::http("truncated segment response"));
    // The 200,000 bytes on disk are kept, so the first request starts right after them. The
    // resource ends at 300,000, short of the planned 500,000, and the fetch fails but leaves the
    // received bytes in the file.
    EXPECT_EQ(client.requests()[0].range->offset, 200'000);
    EXPECT_EQ(readFile(file("r.ts")), resource);

    MemoryHTTPClient beyond;
    beyond.add(kBase + "r.ts", {416}, "", std::nullopt, std::nullopt, {{"Content-Range", "bytes */300000"}});
    // The file now has all 300,000 bytes, so the next offset lies at the server's end. A 416 there
    // is still an error because the plan expects more.
    EXPECT_EQ(engineErrorOf([&] { fetch(beyond, {piece("r.ts", std::nullopt, 500'000)}); }),
              EngineError::http(httpStatusSentence(416)));
}

TEST_F(SegmentStoreTest, ThrottledOpenRangeAlreadyAtTheEndIsComplete) {
    limiter.setLimit(100'000);
    const std::string resource = fetchPatternBody(1000);
    MemoryHTTPClient client;
    client.add(kBase + "r.mp4", {416}, "", std::nullopt, std::nullopt, {{"content-range", "bytes */1000"}});
    std::filesystem::create_directories(scratch);
    writeFile(file("tail.mp4"), resource.substr(600));
    const auto files = fetch(client, {piece("tail.mp4", HlsByteRange{0, 600}, std::nullopt, "r.mp4")});
    // The piece starts at 600 and its file holds 400 bytes, so the next offset is 1000. That
    // equals the total in the 416 answer, and with no expected size to contradict it the piece
    // counts as finished. The header name is in lower case here, so its case must not matter.
    EXPECT_EQ(client.requests()[0].range->offset, 1000);
    EXPECT_EQ(readFile(files[0]), resource.substr(600));
}

TEST_F(SegmentStoreTest, ThrottledBoundedPieceResumesAtOffsetPlusFileSize) {
    limiter.setLimit(100'000);  // 25,000-byte chunks
    const std::string resource = fetchPatternBody(200'000);
    MemoryHTTPClient client;
    client.add(kBase + "r.mp4", {206}, resource);
    std::filesystem::create_directories(scratch);
    writeFile(file("p.mp4"), resource.substr(10'000, 50'000));  // two chunks done
    fetch(client, {piece("p.mp4", HlsByteRange{100'000, 10'000}, std::nullopt, "r.mp4")});
    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The piece covers 10,000 up to 110,000. With 50,000 bytes on disk it continues at 60,000, and
    // the remaining 50,000 take two chunks.
    EXPECT_EQ(requests[0].range, (HlsByteRange{25'000, 60'000}));
    EXPECT_EQ(readFile(file("p.mp4")), resource.substr(10'000, 100'000));
}

TEST_F(SegmentStoreTest, ThrottledWholeAnswerIsWrittenAndCharged) {
    limiter.setLimit(100'000);
    const std::string resource = fetchPatternBody(225'000);
    MemoryHTTPClient client;
    // A 200 answer ignores the requested range and brings the whole resource at once, so it must
    // be stored as the complete file.
    client.add(kBase + "r.ts", {200}, resource);
    fetch(client, {piece("r.ts")});
    EXPECT_EQ(readFile(file("r.ts")), resource);
    // 25,000 bytes reserved up front, the other 200,000 charged after: two seconds.
    EXPECT_NEAR(std::chrono::duration<double>(limiterSleeper->total()).count(), 2.0, 0.3);
}

TEST_F(SegmentStoreTest, ThrottledSmallPiecesCostTheirBytesNotAWholeChunk) {
    // 25,000-byte chunks at 100,000 bytes a second; twenty pieces of 2,500
    // bytes are 50,000 bytes, half a second at the rate (the first piece is
    // paid by the full bucket). Charged a chunk each they took five seconds.
    for (const std::int64_t status : {206, 200}) {
        SCOPED_TRACE(status);
        limiter.setLimit(100'000);
        // The sleeper's total keeps growing over both rounds, so each round measures from its own
        // start.
        const auto slept = limiterSleeper->total();
        MemoryHTTPClient client;
        std::vector<PlannedSegment> pieces;
        for (int i = 0; i < 20; ++i) {
            const std::string name = "s" + std::to_string(i) + ".ts";
            client.add(kBase + name, {status}, fetchPatternBody(2'500));
            pieces.push_back(piece(name));
        }
        std::filesystem::remove_all(scratch);
        fetch(client, pieces, 1);
        EXPECT_EQ(readFile(file("s19.ts")), fetchPatternBody(2'500));
        // The first piece is covered by the full bucket; the other 19 make 47,500 bytes, which
        // take 0.475 seconds at 100,000 a second.
        EXPECT_NEAR(std::chrono::duration<double>(limiterSleeper->total() - slept).count(), 0.475, 0.05);
    }
}

TEST_F(SegmentStoreTest, ThrottledTotalThatChangesFails) {
    limiter.setLimit(100'000);
    const std::string resource = fetchPatternBody(60'000);
    int calls = 0;
    FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) {
        auto answer = testkit::fetchPartialAnswer(resource, request.range->offset, request.range->length);
        // The range is the one asked for and only the total differs, 70,000 after 60,000. Chunks
        // of two different resources must not be joined in one file.
        if (++calls == 2) answer.headers["Content-Range"] = "bytes 25000-49999/70000";
        return answer;
    });
    EXPECT_EQ(engineErrorOf([&] { fetch(client, {piece("r.ts")}); }),
              EngineError::http("invalid byte-range response: inconsistent Content-Range total"));
}

TEST_F(SegmentStoreTest, ThrottledPieceThatCannotBeWrittenFailsInsteadOfLosingBytes) {
    limiter.setLimit(100'000);
    const std::string resource = fetchPatternBody(60'000);
    int calls = 0;
    FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) {
        // Before the second chunk arrives, the piece's file turns into
        // something no chunk can be appended to.
        if (++calls == 2) {
            std::filesystem::remove(file("r.ts"));
            std::filesystem::create_directories(file("r.ts"));
        }
        return testkit::fetchPartialAnswer(resource, request.range->offset, request.range->length);
    });
    // The 30,000 bytes take two chunks, 25,000 and 5,000. The failed append reaches the caller as
    // a system error, not as an EngineError, and no third request follows.
    EXPECT_THROW(fetch(client, {piece("r.ts", HlsByteRange{0, 30'000})}), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(file("r.ts")));
    EXPECT_EQ(calls, 2);
}

TEST_F(SegmentStoreTest, FirstFailureStopsTheOthers) {
    std::mutex mutex;
    std::condition_variable othersSent;
    int sent = 0;
    std::atomic<int> stopped{0};
    FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token token) -> HTTPResponse {
        if (request.url.lastPathSegment() == "bad.ts") {
            // Fails only once both other pieces are in flight, so the test
            // does not depend on which worker the scheduler runs first.
            std::unique_lock lock(mutex);
            // The count is changed under the same mutex, so the wake-up cannot be missed. It stays
            // at 2, and the retries of bad.ts pass straight through.
            othersSent.wait(lock, [&] { return sent == 2; });
            return HTTPResponse{.status = 500};
        }
        {
            std::lock_guard lock(mutex);
            ++sent;
        }
        othersSent.notify_all();
        std::mutex waitMutex;
        std::condition_variable_any wake;
        std::unique_lock waitLock(waitMutex);
        // The condition is never true, so only a stop request ends this wait. That takes
        // condition_variable_any, which can wait on a stop token.
        wake.wait(waitLock, token, [] { return false; });
        ++stopped;
        throw CancellationError();
    });
    // Three workers take the first three pieces and leave d.ts waiting. The caller gets the 500
    // that began it all, not the cancellations that followed.
    EXPECT_EQ(engineErrorOf([&] { fetch(client, {piece("a.ts"), piece("b.ts"), piece("bad.ts"), piece("d.ts")}, 3); }),
              EngineError::http(httpStatusSentence(500)));
    // Both waiting requests have ended by the time fetch throws, so no worker is still using the
    // client.
    EXPECT_EQ(stopped.load(), 2);
    // d.ts never started.
    EXPECT_EQ(client.requests().size(), 2u + 3u);  // bad.ts was tried three times
    EXPECT_EQ(progress.size(), 1u);  // only the opening 0 of 4
}

}  // namespace
}  // namespace tavro
