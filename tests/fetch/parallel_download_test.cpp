/*
 * Checks the download of one file over several connections: the split into byte ranges, the HEAD
 * answer that permits it, the joining of the parts, and what stays on disk after a failure or a
 * stop. The fixture's download() runs a FileDownloader against a scripted client; the tests then
 * examine the client's requests, the destination, the folder's entries and the progress reports.
 * What one run leaves for the next lies in the temporary folder: a parts file with its journal, or
 * a partial destination with its checkpoint. Parts run at the same time, so their ranges are
 * compared without regard to order.
 */
#include "core/fetch/parallel_download.h"
#include "core/http/http_status_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/fetch/file_downloader.h"
#include "core/fetch/fetch_files.h"
#include "core/fetch/parts_journal.h"
#include "core/fetch/resume_checkpoint.h"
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

// The journal and the checkpoint hold a digest of this source, so leftovers built by a test are
// resumed only if they were made from the same fields as the download that follows.
Source source() {
    Source s;
    s.url = kURL;
    return s;
}

// Leaves out the HEAD and any GET without a range. The single connection that takes over after a
// failed parallel attempt also sends a range, so it is counted here too.
std::vector<HTTPRequest> rangedRequests(const std::vector<HTTPRequest>& requests) {
    std::vector<HTTPRequest> ranged;
    for (const auto& r : requests) {
        if (r.method == "GET" && r.range) ranged.push_back(r);
    }
    return ranged;
}

// Every test gets a folder of its own, but `progress` grows over all downloads within one test; a
// test that loops over cases and checks the reports has to clear it first.
class ParallelRangedDownloadTest : public ::testing::Test {
protected:
    // Must stay above `dest`, whose initializer uses it: members are initialized in the order they
    // are declared.
    TempFolder dir;
    std::filesystem::path dest = dir / "clip.mp4";
    NoSleeper sleeper;
    // Starts without a limit because a set limit alone makes the downloader use one connection.
    BandwidthLimiter limiter{std::nullopt};
    std::vector<ProgressUpdate> progress;

    // HEAD answers 200 with size and tag, GETs get ranged answers.
    static void serve(MemoryHTTPClient& client, const std::string& body, HTTPHeaders extra = {}) {
        HTTPHeaders headers{{"ETag", "\"v1\""}, {"Content-Length", std::to_string(body.size())}};
        headers.merge(extra);
        // Statuses are given out in order, so 200 goes to the first request, the HEAD, and 206 to
        // the ranged GETs after it. With one connection there is no HEAD, and the first GET gets
        // the 200.
        client.add(kURL, {200, 206}, body, std::nullopt, std::nullopt, headers);
    }

    std::filesystem::path download(HTTPClient& client, int connections, std::stop_token token = {}) {
        // A new downloader for each call keeps nothing in memory from an earlier run, so a resume
        // can come only from the files beside `dest`.
        FileDownloader downloader({client, sleeper, limiter, 3});
        return downloader.download(source(), dest, FileDownloadOptions{.connections = connections},
                                   [this](const ProgressUpdate& update) { progress.push_back(update); }, token);
    }

    // Leaves what a run split into `parts` ranges would leave when stopped
    // with `done` bytes of each range in place.
    void interruptedParts(const std::string& body, const std::vector<std::int64_t>& done, std::string tag = "\"v1\"") {
        // Uses the downloader's own split, so the bytes lie where a real run would have put them.
        // For 1000 bytes and done = {100, 250, 0, 30} the ranges start at 0, 250, 500 and 750.
        const auto ranges = ParallelRangedDownload::splitRanges(static_cast<std::int64_t>(body.size()),
                                                                static_cast<std::int64_t>(done.size()));
        // Begins with an empty file so that an earlier case's bytes are not taken for this one's,
        // and so that the file exists even when no part has any bytes.
        writeFile(FileDownloader::partsPath(dest), "");
        for (std::size_t i = 0; i < done.size(); ++i) {
            // Every part goes into the one file at its own offset. In the example above the last
            // write covers 750 to 779, so the file ends at 780 and not at its full 1000 bytes.
            writeFileAt(FileDownloader::partsPath(dest), ranges[i].offset,
                        body.substr(static_cast<std::size_t>(ranges[i].offset), static_cast<std::size_t>(done[i])));
        }
        // A later run compares the source digest, the tag and the size with what it is about to
        // fetch; the number of parts lets it rebuild the same split.
        const PartsJournalHeader header{
            ResumeCheckpoint{ResumeCheckpoint::digest(source()), std::move(tag), static_cast<std::int64_t>(body.size())},
            static_cast<std::int64_t>(done.size())};
        const PartsJournal journal = PartsJournal::create(PartsJournal::pathFor(dest), header);
        for (std::size_t i = 0; i < done.size(); ++i) {
            // A part without a record counts as having nothing, and is asked for again from its
            // start.
            if (done[i] > 0) journal.record(i, done[i]);
        }
    }
};

// The expected ranges are written length first, then offset. Ten bytes in three parts give 3 each
// with 1 left over, which goes to the first part: 4 at 0, 3 at 4, 3 at 7. Zero parts are treated
// as one.
TEST(ParallelRangedDownloadSplitTest, RangesCoverTheFileLongerFirst) {
    EXPECT_EQ(ParallelRangedDownload::splitRanges(10, 3),
              (std::vector<HlsByteRange>{{4, 0}, {3, 4}, {3, 7}}));
    EXPECT_EQ(ParallelRangedDownload::splitRanges(5, 5), (std::vector<HlsByteRange>{{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}));
    EXPECT_EQ(ParallelRangedDownload::splitRanges(7, 0), (std::vector<HlsByteRange>{{7, 0}}));
}

TEST(ParallelRangedDownloadSplitTest, HeadAnswersThatDoNotPromiseRanges) {
    const HTTPHeaders good{{"ETag", "\"v1\""}, {"Content-Length", "100"}};
    // There is no Accept-Ranges header here: its absence is no refusal, so a strong tag and a size
    // are enough.
    EXPECT_EQ(ParallelRangedDownload::rangeSupport(HTTPResponse{.status = 200, .headers = good}),
              (RangeSupport{100, "\"v1\""}));
    struct Case {
        const char* name;
        std::int64_t status;
        HTTPHeaders headers;
    };
    // Each case departs from the good answer in one respect. " None " has a capital and spaces, so
    // the refusal must be recognized regardless of both. A weak tag will not do because If-Range
    // needs a strong one to promise the same bytes.
    const std::vector<Case> cases{
        {"ranges refused", 200, {{"ETag", "\"v1\""}, {"Content-Length", "100"}, {"Accept-Ranges", " None "}}},
        {"no tag", 200, {{"Content-Length", "100"}}},
        {"weak tag", 200, {{"ETag", "W/\"v1\""}, {"Content-Length", "100"}}},
        {"no size", 200, {{"ETag", "\"v1\""}}},
        {"no content", 204, good},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ParallelRangedDownload::rangeSupport(HTTPResponse{.status = c.status, .headers = c.headers}))
            << c.name;
    }
}

TEST_F(ParallelRangedDownloadTest, TenBytesInThreePartsAreJoinedInOrder) {
    MemoryHTTPClient client;
    const std::string body = "0123456789";
    serve(client, body);
    // Longer than the new ten bytes, so writing over it without cutting it would leave a tail that
    // the comparison below would show.
    writeFile(dest, "an older and longer file that must go");
    download(client, 3);

    // A set, because the parts may ask in any order. The pairs are offset first, then length, the
    // reverse of HlsByteRange.
    std::set<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& r : rangedRequests(client.requests())) {
        ranges.insert({r.range->offset, r.range->length});
        EXPECT_EQ(r.headers.at("If-Range"), "\"v1\"");
    }
    EXPECT_EQ(ranges, (std::set<std::pair<std::int64_t, std::int64_t>>{{0, 4}, {4, 3}, {7, 3}}));
    EXPECT_EQ(client.requests()[0].method, "HEAD");
    EXPECT_EQ(readFile(dest), body);
    // The parts file and its journal must be gone once the file is complete.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    // Bytes of the one file, as one connection reports them.
    EXPECT_EQ(progress, (std::vector<ProgressUpdate>{{10, 10, 1, 1}}));
}

TEST_F(ParallelRangedDownloadTest, PartsReportTheirBytesTogetherAsTheyArrive) {
    // Four steps of bytes over four connections make each part exactly one step long, so the
    // combined count crosses a step four times.
    const std::string body = fetchPatternBody(4 * FileDownloadLimits::progressStepBytes);
    FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    download(client, 4);
    EXPECT_EQ(readFile(dest), body);
    // One report per step of the four parts' bytes together, in whatever
    // order they came, then the finished file.
    ASSERT_EQ(progress.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(progress[i], (ProgressUpdate{static_cast<std::int64_t>(i + 1) * FileDownloadLimits::progressStepBytes,
                                               static_cast<std::int64_t>(body.size()), 1, 1}));
    }
    EXPECT_EQ(progress.back(), (ProgressUpdate{static_cast<std::int64_t>(body.size()),
                                               static_cast<std::int64_t>(body.size()), 1, 1}));
}

TEST_F(ParallelRangedDownloadTest, ConnectionCountIsClampedAndPartsNeverEmpty) {
    struct Case {
        int connections;
        std::int64_t size;
        std::size_t parts;
    };
    // Twelve connections are cut to the maximum of eight; five bytes cannot fill eight parts, so
    // they make five of one byte each; two connections are taken as asked.
    for (const Case c : {Case{12, 1000, 8}, Case{8, 5, 5}, Case{2, 1000, 2}}) {
        MemoryHTTPClient client;
        const std::string body = fetchPatternBody(c.size);
        serve(client, body);
        download(client, c.connections);
        EXPECT_EQ(rangedRequests(client.requests()).size(), c.parts) << c.connections;
        EXPECT_EQ(readFile(dest), body);
    }
}

TEST_F(ParallelRangedDownloadTest, OneConnectionOrARateLimitSendsNoHead) {
    {
        MemoryHTTPClient client;
        serve(client, "0123456789");
        // Zero connections count as one, which goes straight to a GET.
        download(client, 0);
        ASSERT_EQ(client.requests().size(), 1u);
        EXPECT_EQ(client.requests()[0].method, "GET");
    }
    {
        // The limit is far above what ten bytes need: it is the presence of a limit, not its
        // speed, that rules out parallel parts.
        limiter.setLimit(1'000'000'000);
        MemoryHTTPClient client;
        serve(client, "0123456789");
        download(client, 8);
        EXPECT_EQ(client.requests()[0].method, "GET");
        limiter.setLimit(std::nullopt);
    }
}

TEST_F(ParallelRangedDownloadTest, InconsistentPartAnswersFallBackToOneConnection) {
    const std::string body = fetchPatternBody(1000);
    const HTTPHeaders tagged{{"ETag", "\"v1\""}};
    // Starts from a correct answer for bytes 250-499 and replaces only its Content-Range, so each
    // case fails for the one reason its name gives.
    auto part = [&](std::string range, HTTPHeaders headers) {
        HTTPResponse answer = testkit::fetchPartialAnswer(body, 250, 250, std::move(headers));
        answer.headers["Content-Range"] = std::move(range);
        return answer;
    };
    struct Case {
        const char* name;
        HTTPResponse answer;
    };
    // Part 1 of 4 covers bytes 250-499.
    const std::vector<Case> cases{
        {"whole file", HTTPResponse{.status = 200, .data = body, .headers = tagged}},
        {"unsatisfiable", HTTPResponse{.status = 416}},
        {"other tag", part("bytes 250-499/1000", {{"ETag", "\"v2\""}})},
        {"other total", part("bytes 250-499/2000", tagged)},
        {"elsewhere", part("bytes 0-249/1000", tagged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto served = testkit::rangedResourceHandler(body, tagged);
        FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token token) {
            // Matches the second part's request alone. The single connection that takes over asks
            // with another range and so gets the proper answer.
            if (request.range == HlsByteRange{250, 250}) return c.answer;
            return served(request, token);
        });
        progress.clear();
        download(client, 4);
        EXPECT_EQ(readFile(dest), body);
        // A length of zero means up to the end of the file, so {0, 0} is everything from the first
        // byte.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
        // The last request is the single connection's, for the whole file.
        EXPECT_EQ(client.requests().back().range, (HlsByteRange{0, 0}));
        EXPECT_EQ(progress.back(), (ProgressUpdate{1000, 1000, 1, 1}));
    }
}

TEST_F(ParallelRangedDownloadTest, APartThatFailsItsChecksLeavesTheDestinationAlone) {
    // An earlier one-connection run left the first chunk and its checkpoint.
    // The parallel attempt gives up on one bad part, and since the parts
    // never touch the destination, the one connection that takes over
    // resumes where that earlier run stopped.
    constexpr std::int64_t kChunk = FileDownloadLimits::rangeChunkBytes;
    const std::string body = fetchPatternBody(600'000);
    const HTTPHeaders tagged{{"ETag", "\"v1\""}};
    auto part = [&](HTTPHeaders headers) { return testkit::fetchPartialAnswer(body, 150'000, 150'000, headers); };
    // Its Content-Range still promises all 150,000 bytes, so only counting the body shows that
    // 149,000 are missing.
    HTTPResponse shortBody = part(tagged);
    shortBody.data.resize(1000);
    HTTPResponse elsewhere = part(tagged);
    // Shifted by one byte but just as long, so a check of the length alone would let it through.
    elsewhere.headers["Content-Range"] = "bytes 150001-300000/600000";
    struct Case {
        const char* name;
        HTTPResponse answer;
    };
    const std::vector<Case> cases{
        {"body shorter than its range", shortBody},
        {"body longer than its range", testkit::fetchPartialAnswer(body, 150'000, 150'001, tagged)},
        {"bytes from elsewhere", elsewhere},
        {"other tag", part({{"ETag", "\"v2\""}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dest, body.substr(0, kChunk));
        // Tag, size and source digest match what the server offers; otherwise the kept chunk would
        // be dropped and the last request would start at zero.
        ResumeCheckpoint{ResumeCheckpoint::digest(source()), "\"v1\"", 600'000}.write(ResumeCheckpoint::pathFor(dest));
        std::string destinationWhileParallel;
        FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token) -> HTTPResponse {
            if (request.method == "HEAD") {
                return HTTPResponse{.status = 200, .headers = {{"ETag", "\"v1\""}, {"Content-Length", "600000"}}};
            }
            const HlsByteRange range = *request.range;
            if (range == HlsByteRange{150'000, 150'000}) {
                // Read while the parallel attempt is still running, because afterwards the
                // finished file hides whether a part had touched the destination.
                destinationWhileParallel = readFile(dest);
                return c.answer;
            }
            return testkit::fetchPartialAnswer(body, range.offset, range.length, tagged);
        });
        progress.clear();
        download(client, 4);

        // Compared inside EXPECT_TRUE so that a failure does not print hundreds of kilobytes.
        EXPECT_TRUE(destinationWhileParallel == body.substr(0, kChunk));
        EXPECT_TRUE(readFile(dest) == body);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
        EXPECT_EQ(progress.back(), (ProgressUpdate{600'000, 600'000, 1, 1}));
        // The one connection asks for everything from where the earlier run stopped.
        ASSERT_TRUE(client.requests().back().range);
        // Length zero with offset kChunk: from the end of the kept chunk to the end of the file.
        EXPECT_EQ(client.requests().back().range, (HlsByteRange{0, kChunk}));
        EXPECT_EQ(client.requests().back().headers.at("If-Range"), "\"v1\"");
    }
}

TEST_F(ParallelRangedDownloadTest, PartFilesLeftByAnEarlierRunGoWhateverItsConnectionCount) {
    // A crash during an 8-connection run (and some older one) left parts
    // behind; later runs with fewer connections, or with one, remove them all.
    // Files that only look alike stay.
    const std::vector<std::string> unrelated{"clip.mp4.part",    "clip.mp4.partial", "clip.mp4.part1x",
                                             "other.mp4.part0", "clip.mp4.part-1",  "xclip.mp4.part0"};
    const std::string body = fetchPatternBody(1000);
    for (const int connections : {2, 1}) {
        SCOPED_TRACE(connections);
        // Eight numbered files, and one numbered 12 after a gap, are more than either run has
        // parts, so removing only as many as the current run uses would leave some behind.
        for (int i = 0; i < 8; ++i) writeFile(FileDownloader::partPath(dest, i), "stale");
        writeFile(FileDownloader::partPath(dest, 12), "stale");
        for (const auto& name : unrelated) writeFile(dir / name, "keep");
        MemoryHTTPClient client;
        serve(client, body);
        download(client, connections);
        EXPECT_EQ(readFile(dest), body);
        std::vector<std::string> expected = unrelated;
        expected.push_back("clip.mp4");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected);
    }
}

TEST_F(ParallelRangedDownloadTest, UnknownTotalInAPartIsAccepted) {
    MemoryHTTPClient client;
    const std::string body = fetchPatternBody(1000);
    serve(client, body);
    // Answers the second part with a Content-Range that has no total. The tag and the position
    // still match, and that must be enough.
    client.add(kURL, {206}, body.substr(250, 250), 250, 250, {{"ETag", "\"v1\""}});  // ".../*"
    download(client, 4);
    // A fifth ranged request would mean that the part was rejected and one connection had taken
    // over.
    EXPECT_EQ(rangedRequests(client.requests()).size(), 4u);
    EXPECT_EQ(readFile(dest), body);
}

TEST_F(ParallelRangedDownloadTest, HeadThatFailsOrRefusesRangesUsesOneConnection) {
    MemoryHTTPClient client;
    // The 500 goes to the HEAD and the 200 to the GET. Two requests in total show that the failed
    // HEAD is not tried again, but simply gives way to one connection.
    client.add(kURL, {500, 200}, "0123456789", std::nullopt, std::nullopt, {{"ETag", "\"v1\""}});
    download(client, 4);
    EXPECT_EQ(client.requests().size(), 2u);
    EXPECT_EQ(readFile(dest), "0123456789");
}

// The other parts return only when their token is stopped, so if the failing part did not stop
// them, the download would never end.
TEST_F(ParallelRangedDownloadTest, ForbiddenPartFailsAndStopsTheOthers) {
    FunctionHTTPClient client([&](const HTTPRequest& request, std::stop_token token) -> HTTPResponse {
        const std::string body = fetchPatternBody(1000);
        if (request.method == "HEAD") {
            return HTTPResponse{.status = 200, .headers = {{"ETag", "\"v1\""}, {"Content-Length", "1000"}}};
        }
        if (request.range->offset == 0) return HTTPResponse{.status = 403};
        // The others wait until they are stopped.
        while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw CancellationError();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        download(client, 4);
        FAIL() << "no failure";
    } catch (const EngineError& error) {
        // A 403 is reported as an expired source and does not lead to another attempt over one
        // connection, unlike the inconsistent answers above.
        EXPECT_EQ(error, EngineError::expired(httpStatusSentence(403)));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // What the parts hold stays for a later run, which may be let in.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"clip.mp4.parts", "clip.mp4.parts.resume"}));
}

TEST_F(ParallelRangedDownloadTest, StoppedWhilePartsRunKeepsThemForTheNextRun) {
    MemoryHTTPClient client;
    const std::string body = fetchPatternBody(1000);
    serve(client, body);
    // Holds each answer back for 50 ms, so the stop arrives while requests are still waiting.
    client.setDelayNanoseconds(50'000'000);
    std::stop_source stop;
    // Stop when the first ranged part asks, so the others are under way.
    client.setArrivalHook([&](const HTTPRequest& request) {
        if (request.range) stop.request_stop();
    });
    try {
        download(client, 4, stop.get_token());
        FAIL() << "no failure";
    } catch (const CancellationError&) {
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"clip.mp4.parts", "clip.mp4.parts.resume"}));

    // A second client that answers by range, so the rerun succeeds whichever parts it still has to
    // ask for.
    FunctionHTTPClient rerun(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    download(rerun, 4);
    EXPECT_EQ(readFile(dest), body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(ParallelRangedDownloadTest, AnInterruptedRunsPartsContinueWhereEachStopped) {
    const std::string body = fetchPatternBody(1000);
    // Four parts of 250 bytes: the first had 100, the second all, the third
    // none, the last 30.
    interruptedParts(body, {100, 250, 0, 30});
    FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    // The earlier run's split holds whatever the connection count says now.
    download(client, 8);

    std::set<std::pair<std::int64_t, std::int64_t>> asked;
    for (const auto& r : rangedRequests(client.requests())) {
        asked.insert({r.range->offset, r.range->length});
        EXPECT_EQ(r.headers.at("If-Range"), "\"v1\"");
    }
    // The first part goes on at 100 for its remaining 150 bytes, the complete second part is not
    // asked for, the third is fetched whole, and the last goes on at 750 + 30 = 780 for 250 - 30 =
    // 220.
    EXPECT_EQ(asked, (std::set<std::pair<std::int64_t, std::int64_t>>{{100, 150}, {500, 250}, {780, 220}}));
    EXPECT_EQ(readFile(dest), body);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(progress.back(), (ProgressUpdate{1000, 1000, 1, 1}));
}

TEST_F(ParallelRangedDownloadTest, PartsOfAnotherResourceOrSourceStartOver) {
    const std::string body = fetchPatternBody(1000);
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const std::vector<Case> cases{
        {"another tag", [&] { interruptedParts(body, {100, 0, 0, 0}, "\"v0\""); }},
        {"another source",
         [&] {
             interruptedParts(body, {100, 0, 0, 0});
             Source other = source();
             other.cookie = "session=2";
             // Replaces the journal just written with one that differs only in its source digest,
             // since the cookie is part of what the digest covers.
             PartsJournal::create(PartsJournal::pathFor(dest),
                                  PartsJournalHeader{ResumeCheckpoint{ResumeCheckpoint::digest(other), "\"v1\"", 1000}, 4})
                 .record(0, 100);
         }},
        {"parts file shorter than its records",
         [&] {
             interruptedParts(body, {100, 0, 0, 30});
             // The last part's record claims bytes up to 780, but the file now ends at 500. The
             // first part's 100 bytes are still covered, yet the whole journal is given up.
             cutFile(FileDownloader::partsPath(dest), 500);
         }},
        {"a torn journal", [&] { writeFile(PartsJournal::pathFor(dest), "{\"parts\":4"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.leave();
        // Bytes that are not this file's, where a resumed part would keep them.
        writeFileAt(FileDownloader::partsPath(dest), 0, std::string(100, 'x'));
        FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
        download(client, 4);
        std::set<std::pair<std::int64_t, std::int64_t>> asked;
        for (const auto& r : rangedRequests(client.requests())) asked.insert({r.range->offset, r.range->length});
        // All four parts are asked for from their first byte: leftovers that do not match are
        // dropped as a whole, not part by part.
        EXPECT_EQ(asked, (std::set<std::pair<std::int64_t, std::int64_t>>{{0, 250}, {250, 250}, {500, 250}, {750, 250}}));
        EXPECT_EQ(readFile(dest), body);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
    }
}

}  // namespace
}  // namespace tavro
