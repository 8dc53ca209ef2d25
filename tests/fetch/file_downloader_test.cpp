/*
 * Drives FileDownloader against scripted in-memory HTTP clients, then checks the requests it sent,
 * the bytes in the destination and the files left beside it. The fixture holds the temporary
 * folder, the destination path, the limiter and the recorded progress, while a test supplies the
 * client and runs one or more downloads. Without a rate limit a fresh download is one open range;
 * with one it is split into chunks worth a quarter second. Resuming rests on two things on disk,
 * the partial file and the checkpoint next to it, so several tests plant that pair first. The
 * closing tests call the static header and checkpoint helpers directly.
 */
#include "core/fetch/file_downloader.h"
#include "core/http/http_status_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/fetch/fetch_files.h"
#include "core/http/body_over_cap_error.h"
#include "core/http/scripted_http_client.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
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

constexpr const char* kURL = "https://media.example/clip.mp4";
// This is 262,144 bytes, and the literal Content-Range strings further down depend on it. The
// usual 600,000-byte body therefore splits into 262,144 + 262,144 + 75,712 bytes.
constexpr std::int64_t kChunk = FileDownloadLimits::rangeChunkBytes;

// The cookie counts towards the checkpoint's source digest, so two cookies give two different
// sources for the same URL.
Source source(std::string cookie = "") {
    Source s;
    s.url = kURL;
    s.cookie = std::move(cookie);
    return s;
}

// Other exception types pass through and fail the test by themselves. If nothing is thrown, the
// failure is recorded without ending the test, and a placeholder error is returned so that the
// caller's comparison can still run.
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

class FileDownloaderTest : public ::testing::Test {
protected:
    TempFolder dir;
    // Built from dir, so dir must stay declared above it: members are initialised in declaration
    // order.
    std::filesystem::path dest = dir / "clip.mp4";
    NoSleeper sleeper;
    // No rate is set here, which is why tests using this limiter expect one open request instead
    // of chunks.
    BandwidthLimiter limiter{std::nullopt};
    // The limiters from quarterSecondChunks point at this clock without owning it. As a fixture
    // member it outlives limiters held by a test body.
    ManualMonotonicClock limitClock;
    std::vector<ProgressUpdate> progress;

    ProgressCallback record() {
        // Updates pile up over all downloads of one test, since nothing clears the vector between
        // two runs.
        return [this](const ProgressUpdate& update) { progress.push_back(update); };
    }

    // Whatever way the file came, over one connection its digest comes
    // with it, and it is the digest of what the file finally holds.
    std::filesystem::path single(HTTPClient& client, const Source& s = source(), bool rejectHTML = false) {
        FileDownloader downloader({client, sleeper, limiter, 3});
        // When the download throws, the digest check below is skipped and the error travels on to
        // engineErrorOf in the failing cases.
        const DownloadedFile got =
            downloader.downloadWithDigest(s, dest, FileDownloadOptions{.rejectUnexpectedHTML = rejectHTML}, record());
        EXPECT_TRUE(testkit::isDigestOfFile(got.digest, dest));
        return got.path;
    }

    // A whole-resource script that serves ranges with a strong tag.
    static void serve(MemoryHTTPClient& client, const std::string& body, HTTPHeaders headers = {{"ETag", "\"v1\""}},
                      std::vector<std::int64_t> statuses = {206}) {
        // Statuses are used up in order and the last one repeats: {206} answers all three chunk
        // requests of a rate-limited run, while {416, 200} refuses the first request and serves
        // the second.
        client.add(kURL, std::move(statuses), body, std::nullopt, std::nullopt, std::move(headers));
    }

    // A limiter whose quarter second is one chunk, on a clock of the test's
    // own: its waits pass at once.
    std::shared_ptr<BandwidthLimiter> quarterSecondChunks() {
        // The rate is 1,048,576 bytes a second, so a quarter second is 262,144 bytes, exactly
        // kChunk. The empty deleter keeps the shared pointer from freeing limitClock, which
        // belongs to the fixture.
        return std::make_shared<BandwidthLimiter>(
            4 * kChunk, BandwidthLimiter::Timing{std::shared_ptr<const MonotonicClock>(&limitClock, [](auto*) {}),
                                                 std::make_shared<ManualSleeper>(&limitClock)});
    }

    // Leaves dest and its checkpoint as an interrupted first chunk would.
    void interruptedAfterFirstChunk(const std::string& body, const Source& s, const std::string& tag = "\"v1\"") {
        // The checkpoint is given the source digest, the tag and the total size, but no offset.
        // The point to resume from is thus the length of this file, and the body must be longer
        // than kChunk for anything to be left to fetch.
        writeFile(dest, body.substr(0, kChunk));
        ResumeCheckpoint{ResumeCheckpoint::digest(s), tag, static_cast<std::int64_t>(body.size())}.write(
            ResumeCheckpoint::pathFor(dest));
    }
};

TEST_F(FileDownloaderTest, SmallFileIsOneRangedRequestWithoutCheckpoint) {
    const std::string body = fetchPatternBody(10'000);
    FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    EXPECT_EQ(single(client), dest);

    ASSERT_EQ(client.requests().size(), 1u);
    // A range holds its length first and then its offset. Length 0 leaves the end open, so {0, 0}
    // asks for everything from the first byte on.
    EXPECT_EQ(client.requests()[0].range, (HlsByteRange{0, 0}));
    EXPECT_FALSE(client.requests()[0].headers.contains("If-Range"));
    EXPECT_EQ(readFile(dest), body);
    EXPECT_EQ(progress, (std::vector<ProgressUpdate>{{10'000, 10'000, 1, 1}}));
    // The exact folder listing also proves that no checkpoint or side file was left behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FileDownloaderTest, LargeFileIsOneOpenRequestUnderACheckpoint) {
    const std::string body = fetchPatternBody(3'000'000);
    FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    std::vector<bool> checkpointSeen;
    FileDownloader downloader({client, sleeper, limiter, 3});
    downloader.download(source(), dest, {}, [&](const ProgressUpdate& update) {
        progress.push_back(update);
        // Looked up during the callback because the checkpoint is removed before download returns,
        // so a check afterwards could not tell whether it had been there.
        checkpointSeen.push_back(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
    });

    // Everything in one request, the checkpoint in place before a byte was
    // written, and gone once the file is whole.
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(client.requests()[0].range, (HlsByteRange{0, 0}));
    EXPECT_FALSE(client.requests()[0].headers.contains("If-Range"));
    // A single element also shows that the 3,000,000 bytes were reported once, not piece by piece.
    EXPECT_EQ(checkpointSeen, (std::vector<bool>{true}));
    EXPECT_EQ(progress, (std::vector<ProgressUpdate>{{3'000'000, 3'000'000, 1, 1}}));
    // Comparing inside EXPECT_TRUE keeps two strings of 3 MB out of the failure message.
    EXPECT_TRUE(readFile(dest) == body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FileDownloaderTest, UnderARateLimitTheFileComesInQuarterSecondChunks) {
    MemoryHTTPClient client;
    const std::string body = fetchPatternBody(600'000);
    serve(client, body);
    std::vector<bool> checkpointSeen;
    // Held in a local because the downloader is handed the limiter itself, not the shared pointer,
    // and the limiter has to live until the download is over.
    const auto limited = quarterSecondChunks();
    FileDownloader downloader({client, sleeper, *limited, 3});
    downloader.download(source(), dest, {}, [&](const ProgressUpdate& update) {
        progress.push_back(update);
        checkpointSeen.push_back(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
    });

    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The offsets are 0, 262,144 and 524,288, which leaves 75,712 bytes for the third request.
    EXPECT_EQ(requests[0].range->offset, 0);
    EXPECT_EQ(requests[1].range->offset, kChunk);
    EXPECT_EQ(requests[2].range->offset, 2 * kChunk);
    // The first request has no tag to send yet. The later ones carry the tag from the first
    // answer, so the server can tell whether the resource changed between two chunks.
    EXPECT_FALSE(requests[0].headers.contains("If-Range"));
    EXPECT_EQ(requests[1].headers.at("If-Range"), "\"v1\"");
    EXPECT_EQ(requests[2].headers.at("If-Range"), "\"v1\"");
    // The checkpoint is still there at the third report, although the file is complete by then; it
    // goes after the last callback.
    EXPECT_EQ(checkpointSeen, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(progress.back(), (ProgressUpdate{600'000, 600'000, 1, 1}));
    EXPECT_EQ(readFile(dest), body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FileDownloaderTest, InterruptedDownloadResumesWithIfRange) {
    const std::string body = fetchPatternBody(600'000);
    FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    interruptedAfterFirstChunk(body, source());
    single(client);

    const auto requests = client.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Length 0 with offset kChunk asks for the rest of the file in one go: 600,000 - 262,144 =
    // 337,856 bytes.
    EXPECT_EQ(requests[0].range, (HlsByteRange{0, kChunk}));
    EXPECT_EQ(requests[0].headers.at("If-Range"), "\"v1\"");
    EXPECT_EQ(readFile(dest), body);
    EXPECT_FALSE(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
}

TEST_F(FileDownloaderTest, ChangedSourceStartsOverAndTruncates) {
    const std::string body = fetchPatternBody(600'000);
    FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    // The planted tag and total match what the server will offer, so the cookie is the one thing
    // that rules out a resume. The 'x' filling would show up in the final comparison if old bytes
    // were kept.
    interruptedAfterFirstChunk(std::string(600'000, 'x'), source("old=1"));
    single(client, source("new=2"));

    EXPECT_EQ(client.requests()[0].range->offset, 0);
    EXPECT_FALSE(client.requests()[0].headers.contains("If-Range"));
    EXPECT_EQ(readFile(dest), body);
}

TEST_F(FileDownloaderTest, ServerIgnoringRangesWritesTheWholeBodyThroughASideFile) {
    MemoryHTTPClient client;
    const std::string body = fetchPatternBody(600'000);
    // Status 200 without headers stands for a server that pays no attention to Range: the ranged
    // request gets the entire body.
    serve(client, body, {}, {200});
    // There is no checkpoint beside this file, so its contents are not a partial download to
    // continue but something to replace.
    writeFile(dest, "old contents");
    single(client);

    EXPECT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(readFile(dest), body);
    // Reports while the body streams in, then one of the finished file.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (ProgressUpdate{600'000, 600'000, 1, 1}));
    // Written as i + 1 < size so that the unsigned count cannot wrap. The last report is left out
    // because it alone counts the segment as done.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i].segmentsDone, 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(FileDownloaderTest, WholeBodyBeyondTheChunkIsChargedToTheLimiter) {
    ManualMonotonicClock clock;
    auto manualSleeper = std::make_shared<ManualSleeper>(&clock);
    // This limiter borrows the clock through an empty deleter as well, so the clock has to be
    // declared before it and destroyed after it.
    BandwidthLimiter limited(1'000'000, BandwidthLimiter::Timing{std::shared_ptr<const MonotonicClock>(&clock, [](auto*) {}),
                                                                  manualSleeper});
    MemoryHTTPClient client;
    serve(client, fetchPatternBody(1'000'000), {}, {200});
    FileDownloader downloader({client, sleeper, limited, 1});
    downloader.download(source(), dest, FileDownloadOptions{.connections = 4}, {});

    // A chunk is a quarter second at this rate; the other 750,000 bytes are
    // charged after the body arrived.
    EXPECT_EQ(client.requests()[0].range, (HlsByteRange{250'000, 0}));
    // 750,000 bytes at 1,000,000 bytes a second make 0.75 s. The manual sleeper adds the waits up
    // on its own clock, so the test does not really wait.
    EXPECT_NEAR(std::chrono::duration<double>(manualSleeper->total()).count(), 0.75, 0.01);
}

TEST_F(FileDownloaderTest, ChangedTagWhileResumingReplacesTheFile) {
    MemoryHTTPClient client;
    const std::string body = fetchPatternBody(600'000, 7);
    serve(client, body, {{"ETag", "\"v2\""}}, {200});
    // The old partial file uses a different pattern argument than the served body, so that a
    // prefix kept by mistake would make the contents differ.
    interruptedAfterFirstChunk(fetchPatternBody(600'000, 1), source());
    single(client);

    // The request still offers the old tag. A server whose tag has moved on answers If-Range with
    // 200 and the full body, and that body then replaces the file instead of being appended.
    EXPECT_EQ(client.requests()[0].headers.at("If-Range"), "\"v1\"");
    EXPECT_EQ(readFile(dest), body);
    EXPECT_FALSE(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
}

TEST_F(FileDownloaderTest, RefusedResumeRestartsWithOnePlainRequest) {
    const std::string body = fetchPatternBody(600'000);
    {
        MemoryHTTPClient client;
        // The first answer refuses the resume with 416, and the second serves the restart.
        serve(client, body, {{"ETag", "\"v1\""}}, {416, 200});
        interruptedAfterFirstChunk(body, source());
        single(client);
        const auto requests = client.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The restart drops the range altogether. Asking for bytes 0 onwards would be another
        // ranged request, which this server has just turned down.
        EXPECT_FALSE(requests[1].range);
        EXPECT_FALSE(requests[1].headers.contains("If-Range"));
        EXPECT_EQ(readFile(dest), body);
    }
    {
        MemoryHTTPClient client;
        // Here the restart gets 416 too. That answer is final: its error reaches the caller and no
        // third request follows.
        serve(client, body, {{"ETag", "\"v1\""}}, {416});
        interruptedAfterFirstChunk(body, source());
        const EngineError error = engineErrorOf([&] { single(client); });
        EXPECT_EQ(error, EngineError::http(httpStatusSentence(416)));
        EXPECT_EQ(client.requests().size(), 2u);
    }
}

TEST_F(FileDownloaderTest, WithoutAResumableTagTheFileComesWholeAndUnresumable) {
    // Without a strong tag nothing could tell a later run's bytes from these,
    // so nothing is kept for one; an open request simply takes the whole
    // file, bounded chunks fall back to one plain request.
    const std::string body = fetchPatternBody(600'000);
    // The three header sets are no tag, a weak tag and a tag without quotes; strongETag accepts
    // none of them.
    for (const HTTPHeaders& headers : std::vector<HTTPHeaders>{{}, {{"ETag", "W/\"v1\""}}, {{"ETag", "v1"}}}) {
        FunctionHTTPClient client(testkit::rangedResourceHandler(body, headers));
        single(client);
        ASSERT_EQ(client.requests().size(), 1u);
        EXPECT_EQ(client.requests()[0].range, (HlsByteRange{0, 0}));
        EXPECT_TRUE(readFile(dest) == body);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});

        FunctionHTTPClient chunked(testkit::rangedResourceHandler(body, headers));
        // The temporary shared pointer lives until the end of this full statement, so the limiter
        // outlasts the download that uses it.
        FileDownloader({chunked, sleeper, *quarterSecondChunks(), 3}).download(source(), dest, {}, {});
        ASSERT_EQ(chunked.requests().size(), 2u);
        // The first chunk comes back without a usable tag, so a second chunk could not be tied to
        // it. The download then starts over with a request that has no range.
        EXPECT_EQ(chunked.requests()[0].range, (HlsByteRange{kChunk, 0}));
        EXPECT_FALSE(chunked.requests()[1].range);
        EXPECT_TRUE(readFile(dest) == body);
        EXPECT_FALSE(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
    }
}

TEST_F(FileDownloaderTest, UnknownTotalRestarts) {
    const std::string body = fetchPatternBody(600'000);
    FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) {
        if (!request.range) return HTTPResponse{.status = 200, .data = body};
        // The answer covers the whole body, but its total is a star. Without a stated total it is
        // not accepted, and a request without a range fetches the file again.
        return testkit::fetchPartialAnswer(body, 0, 0, {{"ETag", "\"v1\""}}, true);  // "bytes 0-599999/*"
    });
    single(client);
    ASSERT_EQ(client.requests().size(), 2u);
    EXPECT_FALSE(client.requests()[1].range);
    EXPECT_TRUE(readFile(dest) == body);
}

TEST_F(FileDownloaderTest, RangeAnswersThatDoNotFitFail) {
    const std::string body = fetchPatternBody(600'000);
    struct Case {
        const char* name;
        std::function<HTTPResponse(const HTTPRequest&)> answer;
        EngineError expected;
    };
    // The "elsewhere" answer starts at byte 10 although byte 0 was asked for. Of the two refusals,
    // 403 becomes an expired error while 404 stays a plain HTTP error.
    const std::vector<Case> cases{
        {"longer than its own Content-Range",
         [&](const HTTPRequest&) {
             // The body holds 300,000 bytes while the header replaced below announces bytes
             // 0-99999, which is 100,000.
             auto response = testkit::fetchPartialAnswer(body, 0, 300'000, {{"ETag", "\"v1\""}});
             response.headers["Content-Range"] = "bytes 0-99999/600000";
             return response;
         },
         EngineError::http("Invalid oversized byte-range response.")},
        // The client stopped a body that ran past its range.
        {"streamed past the range", [](const HTTPRequest&) -> HTTPResponse { throw BodyOverCapError(); },
         EngineError::http("Invalid oversized byte-range response.")},
        // Only the type tells the two apart: the same case and sentence from
        // anything else is not an oversized answer and passes unchanged.
        {"refused with the capped-fetch sentence",
         [](const HTTPRequest&) -> HTTPResponse { throw EngineError::badManifest(ProbeFetch::tooLargeMessage); },
         EngineError::badManifest(ProbeFetch::tooLargeMessage)},
        {"elsewhere",
         [&](const HTTPRequest&) { return testkit::fetchPartialAnswer(body, 10, 1000, {{"ETag", "\"v1\""}}); },
         EngineError::http("invalid byte-range response: mismatchedRange")},
        {"forbidden", [](const HTTPRequest&) { return HTTPResponse{.status = 403}; }, EngineError::expired(httpStatusSentence(403))},
        {"missing", [](const HTTPRequest&) { return HTTPResponse{.status = 404}; }, EngineError::http(httpStatusSentence(404))},
        {"webpage",
         [&](const HTTPRequest&) {
             // The mixed case and the charset parameter make sure that the type is recognised
             // without an exact match of the header text.
             return testkit::fetchPartialAnswer(body, 0, 1000, {{"Content-Type", "Text/HTML; charset=utf-8"}});
         },
         EngineError::http(FileDownloadMessages::unexpectedWebpage)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) { return c.answer(request); });
        // HTML is rejected in all the cases, but it matters just for the webpage one, whose range
        // is otherwise in order.
        EXPECT_EQ(engineErrorOf([&] { single(client, source(), true); }), c.expected);
        EXPECT_FALSE(std::filesystem::exists(sidePath(dest, "body")));
    }
}

TEST_F(FileDownloaderTest, AResumedAnswerThatDoesNotFitLeavesFileAndCheckpointAsItFoundThem) {
    // An earlier run left the first chunk and its checkpoint; the answer to
    // the resumed request goes wrong in its head or its body. Whatever it
    // wrote is cut away, the checkpoint stays, and a later run resumes at
    // the same place.
    const std::string body = fetchPatternBody(600'000);
    const HTTPHeaders tagged{{"ETag", "\"v1\""}};
    // A fitting answer for the second chunk, bytes 262,144 to 524,287. The cases below are made by
    // damaging one part of it.
    auto second = [&](HTTPHeaders headers) { return testkit::fetchPartialAnswer(body, kChunk, kChunk, headers); };
    // Changes the header but not the body, so the announced range and the bytes sent can disagree.
    auto withRange = [&](std::string range, HTTPHeaders headers = {{"ETag", "\"v1\""}}) {
        HTTPResponse response = second(headers);
        response.headers["Content-Range"] = std::move(range);
        return response;
    };
    const std::string range = "bytes 262144-524287/600000";
    struct Case {
        const char* name;
        HTTPResponse answer;
        EngineError expected;
    };
    HTTPResponse shortBody = second(tagged);
    shortBody.data.resize(1000);
    HTTPResponse noRange = second(tagged);
    noRange.headers.erase("Content-Range");
    // Carries 300,000 bytes under a header that announces 262,144.
    HTTPResponse oversized = testkit::fetchPartialAnswer(body, kChunk, 300'000, tagged);
    oversized.headers["Content-Range"] = range;
    // A restart's plain request is refused, so the file stays as it is.
    const EngineError refusedRestart = EngineError::http(httpStatusSentence(503));
    const std::vector<Case> cases{
        {"elsewhere", withRange("bytes 262154-524297/600000"),
         EngineError::http("invalid byte-range response: mismatchedRange")},
        {"past the total", withRange("bytes 262144-524287/300000"),
         EngineError::http("invalid byte-range response: mismatchedRange")},
        {"malformed", withRange("bytes 262144-x/600000"),
         EngineError::http("invalid byte-range response: malformedContentRange")},
        {"no Content-Range", noRange, EngineError::http("invalid byte-range response: missingContentRange")},
        {"body shorter than its Content-Range", shortBody,
         EngineError::http("invalid byte-range response: mismatchedRange")},
        {"body longer than its Content-Range", oversized, EngineError::http("Invalid oversized byte-range response.")},
        {"other tag", withRange(range, {{"ETag", "\"v2\""}}), refusedRestart},
        {"tag gone", withRange(range, {}), refusedRestart},
        {"other total", withRange("bytes 262144-524287/700000"), refusedRestart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Planted anew for each case, because the good run at the end of the loop completes the
        // file and removes the checkpoint.
        interruptedAfterFirstChunk(body, source());
        const std::string checkpointBefore = readFile(ResumeCheckpoint::pathFor(dest));
        FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) -> HTTPResponse {
            // A plain request is sent only when the downloader gives up resuming. Its 503
            // therefore separates the cases that restart, such as a different tag or total, from
            // those that fail on the spot.
            if (!request.range) return HTTPResponse{.status = 503};
            return c.answer;
        });
        EXPECT_EQ(engineErrorOf([&] { single(client); }), c.expected);
        EXPECT_TRUE(readFile(dest) == body.substr(0, kChunk));
        EXPECT_EQ(readFile(ResumeCheckpoint::pathFor(dest)), checkpointBefore);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"clip.mp4", "clip.mp4.resume.json"}));

        // The same state is then resumed against a sound server, which proves that the file and
        // checkpoint left behind are usable and not merely present.
        FunctionHTTPClient good(testkit::rangedResourceHandler(body, tagged));
        single(good);
        EXPECT_EQ(good.requests().front().range, (HlsByteRange{0, kChunk}));
        EXPECT_EQ(good.requests().front().headers.at("If-Range"), "\"v1\"");
        EXPECT_TRUE(readFile(dest) == body);
    }
}

TEST_F(FileDownloaderTest, FileGrownByAnotherWriterFailsTheDownload) {
    const std::string body = fetchPatternBody(600'000);
    FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    FileDownloader downloader({client, sleeper, limiter, 3});
    const EngineError error = engineErrorOf([&] {
        downloader.download(source(), dest, {}, [&](const ProgressUpdate&) {
            // The temporary stream closes at the end of the statement, so the eight extra bytes
            // are on disk before the callback returns. The file then measures 600,008 bytes where
            // 600,000 were downloaded.
            std::ofstream(dest, std::ios::app) << "intruder";
        });
    });
    EXPECT_EQ(error, EngineError::http("The partial file changed during the download."));
    // What was appended so far and the checkpoint stay for the next run.
    EXPECT_TRUE(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));
}

TEST_F(FileDownloaderTest, StopBetweenChunksLeavesPartialFileAndCheckpoint) {
    MemoryHTTPClient client;
    const std::string body = fetchPatternBody(600'000);
    serve(client, body);
    std::stop_source stop;
    const auto limited = quarterSecondChunks();
    FileDownloader downloader({client, sleeper, *limited, 3});
    // The stop is requested during the first progress report, after the first chunk was written
    // and before the second is fetched.
    EXPECT_THROW(downloader.download(source(), dest, {}, [&](const ProgressUpdate&) { stop.request_stop(); },
                                     stop.get_token()),
                 CancellationError);
    EXPECT_EQ(readFile(dest), body.substr(0, kChunk));
    EXPECT_TRUE(std::filesystem::exists(ResumeCheckpoint::pathFor(dest)));

    // This run gets no stop token, so the request still pending in the stop source does not affect
    // it.
    FileDownloader({client, sleeper, *limited, 3}).download(source(), dest, {}, {});
    EXPECT_EQ(readFile(dest), body);
}

TEST_F(FileDownloaderTest, AByteCapEndsTheDownloadOnceTheFileProvesLarger) {
    const std::string body = fetchPatternBody(600'000);
    const HTTPHeaders tagged{{"ETag", "\"v1\""}};
    // A server that names no size: only the body itself can pass the cap.
    const auto unsized = [&](const HTTPRequest&, std::stop_token) {
        return HTTPResponse{.status = 200, .data = body};
    };
    struct Case {
        const char* name;
        FunctionHTTPClient::Handler server;
        std::int64_t cap;
        bool fits;
    };
    // The cap is inclusive: 600,000 lets the 600,000-byte file through and 599,999 refuses it,
    // whether or not the server states the size.
    const std::vector<Case> cases{
        {"ranged, exactly the cap", testkit::rangedResourceHandler(body, tagged), 600'000, true},
        {"ranged, one byte over", testkit::rangedResourceHandler(body, tagged), 599'999, false},
        {"whole, exactly the cap", unsized, 600'000, true},
        {"whole, one byte over", unsized, 599'999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the file of the previous case, so that its complete contents cannot make this
        // one pass. Removing a missing file is no error.
        std::filesystem::remove(dest);
        FunctionHTTPClient client(c.server);
        FileDownloader downloader({client, sleeper, limiter, 3});
        // A cap keeps the download to one connection: no HEAD is sent.
        const FileDownloadOptions options{.connections = 4, .maximumBytes = c.cap};
        if (c.fits) {
            downloader.download(source(), dest, options, {});
            EXPECT_TRUE(readFile(dest) == body);
        } else {
            EXPECT_EQ(engineErrorOf([&] { downloader.download(source(), dest, options, {}); }),
                      EngineError::badManifest(ProbeFetch::tooLargeMessage));
            EXPECT_FALSE(std::filesystem::exists(sidePath(dest, "body")));
        }
        for (const auto& request : client.requests()) EXPECT_EQ(request.method, "GET");
    }
}

TEST_F(FileDownloaderTest, InvalidSourceURLIsRefusedBeforeAnyRequest) {
    for (const char* url : {"ftp://media.example/a", "HTTPS://media.example/a", "not a url", ""}) {
        MemoryHTTPClient client;
        Source s = source();
        s.url = url;
        EXPECT_EQ(engineErrorOf([&] { single(client, s); }), EngineError::badManifest("invalid source URL")) << url;
        EXPECT_TRUE(client.requests().empty());
    }
    MemoryHTTPClient client;
    std::stop_source stop;
    // With the stop requested beforehand the download ends in a cancellation, although the client
    // has nothing scripted to answer with.
    stop.request_stop();
    FileDownloader downloader({client, sleeper, limiter, 3});
    EXPECT_THROW(downloader.download(source(), dest, {}, {}, stop.get_token()), CancellationError);
}

TEST(FileDownloaderHelpersTest, StrongETag) {
    // The length limit includes both quotes: 1022 characters make a tag of 1024, which passes, and
    // 1023 make 1025, which does not. Spaces and quotes inside the tag disqualify it, while bytes
    // above ASCII are allowed.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {"\"abc\"", true},         {"\"\"", true},           {"W/\"abc\"", false},
        {"abc", false},            {"\"a c\"", false},       {"\"a\"c\"", false},
        {std::nullopt, false},     {"\"\xC3\xA9\"", true},   {"\"" + std::string(1022, 'a') + "\"", true},
        {"\"" + std::string(1023, 'a') + "\"", false},
    };
    for (const auto& [tag, strong] : cases) {
        HTTPResponse response{.status = 200};
        // Set in lower case, while other tests write "ETag", so the lookup must not depend on
        // case.
        if (tag) response.headers["etag"] = *tag;
        const auto result = FileDownloader::strongETag(response);
        EXPECT_EQ(result.has_value(), strong) << tag.value_or("(none)");
        // A refused tag gives an empty result, which would differ from the tag that was put in, so
        // the values are compared for strong tags alone.
        if (strong) {
            EXPECT_EQ(result, tag);
        }
    }
}

TEST(FileDownloaderHelpersTest, ParseTotalBytes) {
    using Headers = HTTPHeaders;
    // The total is the number after the slash, 5000, not the 100 bytes the answer covers.
    EXPECT_EQ(FileDownloader::parseTotalBytes(206, Headers{{"Content-Range", "bytes 0-99/5000"}}, 100, 100), 5000);
    // Without a Content-Length a 200 falls back on the 12 in the third argument. The same 12 on a
    // 206 without Content-Range yields nothing, since a partial answer says nothing about the
    // whole.
    EXPECT_EQ(FileDownloader::parseTotalBytes(200, {}, 12, std::nullopt), 12);
    EXPECT_EQ(FileDownloader::parseTotalBytes(304, Headers{{"Content-Length", "10"}}, 0, 10), std::nullopt);
    EXPECT_EQ(FileDownloader::parseTotalBytes(206, Headers{{"content-range", "bytes 0-9/*"}}, 10, 10), 10);
    // A leading plus sign is accepted in Content-Length but a leading blank is not, whereas the
    // total in Content-Range may have blanks around it.
    EXPECT_EQ(FileDownloader::parseTotalBytes(200, Headers{{"Content-Length", "+77"}}, 0, std::nullopt), 77);
    EXPECT_EQ(FileDownloader::parseTotalBytes(200, Headers{{"Content-Length", " 77"}}, 0, std::nullopt), std::nullopt);
    EXPECT_EQ(FileDownloader::parseTotalBytes(206, {}, 12, std::nullopt), std::nullopt);
    EXPECT_EQ(FileDownloader::parseContentRangeTotal("bytes 0-1/ 42 "), 42);
    EXPECT_EQ(FileDownloader::parseContentRangeTotal("bytes 0-1/4/2"), std::nullopt);
    EXPECT_EQ(FileDownloader::parseContentRangeTotal("bytes 0-1/x"), std::nullopt);
}

TEST(FileDownloaderHelpersTest, ClearCheckpointWithoutOneSucceeds) {
    TempFolder dir;
    EXPECT_NO_THROW(FileDownloader::clearCheckpoint(dir / "clip.mp4"));
    // "{}" names no source, tag or size, yet the file is removed: clearing does not depend on its
    // contents or on clip.mp4 being there.
    writeFile(dir / "clip.mp4.resume.json", "{}");
    FileDownloader::clearCheckpoint(dir / "clip.mp4");
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace tavro
