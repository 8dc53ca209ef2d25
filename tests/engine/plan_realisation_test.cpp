// Plan realisation over an in-memory server: the order pieces reach the media
// tool, one key request per key address, what a resumed attempt reuses (and
// what it must not: decrypted pieces of another key or of a piece fetched
// again), the working folder of a height limit, the plan cache key, output
// names and what a failed join leaves.

#include "core/engine/plan_realisation.h"
#include "core/http/http_status_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/engine/segment_journal.h"
#include "core/model/engine_error.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::encryptAes128;
using testkit::folderEntries;
using testkit::TempFolder;
using testkit::ProgressLog;
using testkit::readBytes;
using testkit::writeBytes;

// Runs realizePlan from a SegmentPlan to a joined file, with HTTP answers from memory and a
// remuxer that simply concatenates its inputs. A test builds its plan from piece() or
// encryptedPlan(), registers the bodies, then calls realize(), which creates the folders and a
// fresh Engine for that attempt. The client, the remuxer, the job and the temporary folder belong
// to the fixture, so a second realize() in one test meets the files the first one left. The
// outcome is read from the client's request list, from what the remuxer recorded at the join and
// from the folders.
const std::string kKey = "0123456789abcdef";
// Also 16 bytes long, so swapping it in passes the key length check and the difference shows only
// at decryption.
const std::string kOtherKey = "fedcba9876543210";

// Records what it is asked to join and writes the joined bytes, or fails.
class CapturingRemuxer final : public Remuxer {
public:
    // Reads the inputs during the call and keeps copies, so a test can look at the joined bytes
    // later even if the files have since been replaced. The method is const in the interface,
    // which is why the recording fields are mutable.
    fs::path remux(const SegmentPlan&, const std::vector<fs::path>& files, const fs::path& outputDirectory,
                   const std::string& baseName, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        // Recorded before the failure check below, so a join that is made to fail still counts in
        // calls() and still shows its inputs.
        calls_.push_back(files);
        std::string joined;
        for (const auto& file : files) {
            contents_[file.filename().string()] = readBytes(file);
            // Taken at the join itself: comparing it with an earlier write time tells a reused
            // file from one that was written again with equal bytes.
            writeTimes_[file.filename().string()] = fs::last_write_time(file);
            joined += readBytes(file);
        }
        // Thrown before the output folder is touched, so any file found there after a failed join
        // did not come from this class.
        if (fail_) throw EngineError::remux("ffmpeg failed");
        fs::create_directories(outputDirectory);
        const fs::path output = outputDirectory / (baseName + ".mp4");
        writeBytes(output, joined);
        return output;
    }
    // The flag is atomic and not guarded by mutex_. It holds until it is changed, so a test must
    // clear it before the attempt that should succeed.
    void setFailing(bool fail) { fail_ = fail; }
    std::vector<std::vector<fs::path>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Stays with the first attempt even after a second join. If nothing was ever joined, at(0)
    // throws std::out_of_range and the test fails there.
    std::vector<fs::path> firstCall() const {
        std::lock_guard lock(mutex_);
        return calls_.at(0);
    }
    // When the file joined last under that name was written.
    fs::file_time_type writeTimeOf(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return writeTimes_.at(name);
    }
    std::string contentOf(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return contents_.at(name);
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<fs::path>> calls_;
    // Keyed by bare file name, without the folder: a later join replaces the entry of an earlier
    // one, and two inputs of the same name in different folders would share one entry.
    mutable std::map<std::string, std::string> contents_;
    mutable std::map<std::string, fs::file_time_type> writeTimes_;
    std::atomic<bool> fail_{false};
};

// Leaves out the byte range and the expected size, so the plan gives no length to check the piece
// against. The sequence number matters only for encrypted pieces without an IV of their own.
PlannedSegment piece(const std::string& url, const std::string& name, HlsKey key = HlsKey::none(),
                     std::int64_t sequence = 0) {
    return PlannedSegment(url, std::nullopt, std::move(key), name, sequence, std::nullopt);
}

// The name is part of the body, so mixed-up pieces show as wrong content. For "v_0.ts" the length
// is 9 + 6 + 40 = 55 bytes.
std::string pieceBody(const std::string& name) { return "bytes of " + name + std::string(40, 'x'); }

class PlanRealisationTest : public ::testing::Test {
protected:
    // Runs before each test, so requests and recorded joins start empty. The title and the start
    // of the job ID come back in the expected output names, as in "Clip-3f2a9c1d.mp4".
    void SetUp() override {
        client = std::make_shared<MemoryHTTPClient>();
        remuxer = std::make_shared<CapturingRemuxer>();
        job.jobId = "3f2a9c1d-job";
        job.pageTitle = "Clip";
        job.kind = MediaKind::hls;
        job.source.url = "https://media.test/master.m3u8";
        job.selection = Selection{};
    }

    // Each call builds a new engine around the shared client and remuxer. A repeated attempt
    // therefore has to find its earlier work on disk, not in an engine's memory.
    Engine engine() const { return testkit::makeTestEngine(folder / "scratch", {.client = client, .remuxer = remuxer}); }
    // Spells out the job ID set in SetUp; the two must change together, or the tests look into the
    // wrong folder.
    fs::path scratch() const { return folder / "scratch" / "3f2a9c1d-job"; }
    fs::path out() const { return folder / "out"; }

    // Calling it again for the same address changes what the next attempt receives there.
    void serve(const PlannedSegment& p, const std::string& body) { client->add(p.url.str(), {200}, body); }

    fs::path realize(const SegmentPlan& plan, const ProgressCallback& onProgress = {}, std::stop_token token = {}) {
        fs::create_directories(scratch());
        fs::create_directories(out());
        // Kept in a local variable because the run below uses both the engine and the limiter
        // taken from it until it returns.
        const Engine e = engine();
        return realizePlan(e, plan, job, scratch(), out(), onProgress, *e.limiter(), std::move(token));
    }

    // Compares the whole address as text and counts repeats, so retries of one address add up
    // here.
    std::size_t requestsFor(const std::string& url) const {
        std::size_t count = 0;
        for (const auto& request : client->requests()) count += request.url.toString() == url ? 1 : 0;
        return count;
    }

    // A plan of `count` video pieces encrypted with one key at one address.
    SegmentPlan encryptedPlan(int count, const std::string& key) {
        SegmentPlan plan;
        // Without an explicit IV, HLS derives it from the media sequence number, which is why the
        // pieces below need known numbers.
        const HlsKey aes = HlsKey::aes128(*Url::parse("https://media.test/key"), std::nullopt);
        for (int i = 0; i < count; ++i) {
            const std::string name = "v_" + std::to_string(i) + ".ts";
            plan.video.push_back(piece("https://media.test/seg" + std::to_string(i) + ".ts", name, aes, 100 + i));
            // The IV is the sequence number as a 16-byte big-endian value. Piece 0 has number 100,
            // so 15 zero bytes are followed by 100; piece 19 ends in 119. Only the last byte is
            // filled, so the number must stay below 256, which allows at most 156 pieces.
            std::string iv(16, '\0');
            iv[15] = static_cast<char>(100 + i);
            serve(plan.video.back(), encryptAes128(pieceBody(name), key, iv));
        }
        // One key answer serves the whole plan. A later call with another key on the same client
        // changes this answer and the ciphertext together.
        client->add("https://media.test/key", {200}, key);
        return plan;
    }

    TempFolder folder;
    std::shared_ptr<MemoryHTTPClient> client;
    std::shared_ptr<CapturingRemuxer> remuxer;
    CaptureJob job;
};

// The expected order is init segments first, then video, audio and subtitles, each list in its own
// order. A join that got an init segment after its media could not make sense of the pieces.
TEST_F(PlanRealisationTest, PlainPiecesReachTheMediaToolInPlanOrderWithoutAKey) {
    SegmentPlan plan;
    plan.initSegments = {piece("https://media.test/vinit.mp4", "v_init.mp4"),
                         piece("https://media.test/ainit.mp4", "a_init.mp4")};
    plan.video = {piece("https://media.test/v1.m4s", "v_000000.m4s"), piece("https://media.test/v2.m4s", "v_000001.m4s")};
    plan.audio = {piece("https://media.test/a1.m4s", "a_000000.m4s")};
    plan.subtitles = {piece("https://media.test/s.vtt", "s_000000.vtt")};
    for (const PlannedSegment& p : plan.allMedia()) serve(p, pieceBody(p.outputName));

    ProgressLog progress;
    const fs::path joined = realize(plan, progress.callback());

    ASSERT_EQ(remuxer->calls().size(), 1u);
    std::vector<std::string> names;
    for (const auto& file : remuxer->firstCall()) names.push_back(file.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"v_init.mp4", "a_init.mp4", "v_000000.m4s", "v_000001.m4s",
                                               "a_000000.m4s", "s_000000.vtt"}));
    // Neither the plan's format nor the selection names a height, so the file name has none.
    EXPECT_EQ(joined, out() / "Clip-3f2a9c1d.mp4");
    // Whoever ran the download removes the pieces once the file is in place.
    EXPECT_TRUE(fs::exists(scratch() / "v_000000.m4s"));
    for (const auto& request : client->requests()) EXPECT_NE(request.url.toString(), "https://media.test/key");

    // The store's reports, then every piece done; bytes never go down.
    const auto updates = progress.updates();
    ASSERT_FALSE(updates.empty());
    EXPECT_TRUE(progress.isMonotonic());
    // Two init segments, two video pieces, one audio piece and one subtitle piece make six: init
    // segments and subtitles count as pieces too.
    EXPECT_EQ(updates.back().segmentsDone, 6);
    EXPECT_EQ(updates.back().segmentsTotal, 6);
    // The closing report only completes the piece count; its bytes equal those of the report
    // before it.
    EXPECT_EQ(updates.back().bytes, updates[updates.size() - 2].bytes);
    EXPECT_GT(updates.back().bytes, 0);
}

// The twenty pieces have sequence numbers 100 to 119 and so twenty different IVs. With a wrong IV,
// CBC garbles the first 16 bytes, and that is where the body carries the piece's name, so the
// content check covers the IV as well as the key.
TEST_F(PlanRealisationTest, TwentyPiecesUnderOneKeyCostOneKeyRequestAndDecryptCorrectly) {
    const SegmentPlan plan = encryptedPlan(20, kKey);
    realize(plan);
    EXPECT_EQ(requestsFor("https://media.test/key"), 1u);
    ASSERT_EQ(remuxer->calls().size(), 1u);
    for (const auto& file : remuxer->firstCall()) {
        EXPECT_EQ(file.extension(), ".dec");
        // Dropping ".dec" from "v_3.ts.dec" leaves "v_3.ts", the name its plaintext was made from.
        EXPECT_EQ(remuxer->contentOf(file.filename().string()), pieceBody(file.stem().string()));
    }
}

// Goes through key addresses that are refused unasked, answers with an error status and answers of
// the wrong length. Each has to end in its exact error, after a known number of requests and
// before any piece is fetched.
TEST_F(PlanRealisationTest, KeyAddressesAreCheckedAndKeyAnswersJudged) {
    struct Case {
        std::string keyURL;
        std::vector<std::int64_t> statuses;
        std::string body;
        EngineError expected;
        // Requests expected at the key address: none for a refused scheme, three for status 500,
        // which is tried again, and one for an answer that another try would not change.
        std::size_t requests;
    };
    // The data address carries 16 characters, a fitting key length, so it is the scheme that gets
    // it refused. "fifteen bytes!!" is one byte short, and the 100,000-byte body is far too long.
    const std::vector<Case> cases = {
        {"ftp://media.test/key", {200}, kKey, EngineError::badManifest("unsupported URL scheme"), 0},
        {"data:text/plain,0123456789abcdef", {200}, kKey, EngineError::badManifest("unsupported URL scheme"), 0},
        {"https://media.test/k403", {403}, "", EngineError::expired("Encryption key: " + httpStatusSentence(403)), 1},
        {"https://media.test/k500", {500}, "", EngineError::http("Encryption key: " + httpStatusSentence(500)), 3},
        {"https://media.test/k404", {404}, "", EngineError::http("Encryption key: " + httpStatusSentence(404)), 1},
        {"https://media.test/short", {200}, "fifteen bytes!!", EngineError::badManifest("AES-128 key must be 16 bytes"), 1},
        {"https://media.test/huge", {200}, std::string(100'000, 'k'),
         EngineError::badManifest("AES-128 key must be 16 bytes"), 1},
    };
    for (const auto& c : cases) {
        // All cases share one client and one piece address, so without the reset the counts of
        // earlier cases would add to this one.
        client->resetRequests();
        SegmentPlan plan;
        plan.video = {piece("https://media.test/enc.ts", "v_0.ts", HlsKey::aes128(*Url::parse(c.keyURL), std::nullopt))};
        serve(plan.video[0], std::string(32, 'e'));
        // The ftp and data addresses get no answer registered, because they must be refused before
        // a request is made.
        if (Url::parse(c.keyURL)->lowercasedScheme() == "https") client->add(c.keyURL, c.statuses, c.body);
        try {
            realize(plan);
            ADD_FAILURE() << c.keyURL << " succeeded";
        } catch (const EngineError& error) {
            EXPECT_EQ(error, c.expected) << c.keyURL;
        }
        EXPECT_EQ(requestsFor(c.keyURL), c.requests) << c.keyURL;
        // Keys come before the pieces (a piece is decrypted as it lands), so
        // a key that fails costs no piece's download.
        EXPECT_EQ(requestsFor("https://media.test/enc.ts"), 0u) << c.keyURL;
        EXPECT_TRUE(folderEntries(out()).empty());
    }

    // The scheme in capitals is still https.
    SegmentPlan plan = encryptedPlan(1, kKey);
    // Only the key address changes. The piece keeps its ciphertext and sequence number 100, so the
    // same key bytes still decrypt it.
    plan.video[0].key = HlsKey::aes128(*Url::parse("HTTPS://media.test/key"), std::nullopt);
    client->add("HTTPS://media.test/key", {200}, kKey);
    EXPECT_NO_THROW(realize(plan));
}

// The first attempt gets as far as the join and fails there, which leaves a full set of pieces and
// decrypted copies. The second must build on them and repair only the copy that was emptied in
// between.
TEST_F(PlanRealisationTest, AResumedAttemptReusesPiecesAndDecryptedCopies) {
    const SegmentPlan plan = encryptedPlan(5, kKey);
    remuxer->setFailing(true);
    EXPECT_THROW(realize(plan), EngineError);
    // A failed join keeps every fetched and decrypted piece, and writes nothing.
    EXPECT_TRUE(folderEntries(out()).empty());
    std::vector<fs::path> decrypted;
    for (const auto& file : remuxer->firstCall()) decrypted.push_back(file);
    for (const auto& file : decrypted) EXPECT_TRUE(fs::exists(file)) << file;
    // Piece 1 is left untouched between the attempts; its write time is compared with the one seen
    // by the second join.
    const auto firstWrite = fs::last_write_time(decrypted[1]);
    // An empty decrypted copy counts as missing and is made again.
    writeBytes(decrypted[2], "");

    client->resetRequests();
    remuxer->setFailing(false);
    realize(plan);
    // Only the key is asked for again: each piece was finished before.
    ASSERT_EQ(client->requests().size(), 1u);
    // The key is requested even though the decrypted copies exist. Its present bytes are needed to
    // notice that a copy was made under a different key.
    EXPECT_EQ(client->requests().front().url.toString(), "https://media.test/key");
    EXPECT_EQ(remuxer->writeTimeOf("v_1.ts.dec"), firstWrite) << "not decrypted again";
    EXPECT_EQ(remuxer->contentOf("v_2.ts.dec"), pieceBody("v_2.ts"));
}

// Covers two ways a key can change between attempts: first only the key answer differs, then the
// pieces are encrypted anew to match it. The old plaintext must not come back in either.
TEST_F(PlanRealisationTest, ADecryptedCopyIsNeverJoinedUnderAnotherKey) {
    SegmentPlan plan = encryptedPlan(3, kKey);
    remuxer->setFailing(true);
    EXPECT_THROW(realize(plan), EngineError);
    remuxer->setFailing(false);

    // The same key address now answers other key bytes while the pieces on
    // disk are still the old ciphertext: the old plaintext must not be
    // joined. Decrypting with the new key fails (or yields other bytes).
    client->add("https://media.test/key", {200}, kOtherKey);
    // Both outcomes are accepted. A wrong key usually fails on the padding, but padding can come
    // out valid by chance, and then the join gets garbled bytes.
    try {
        realize(plan);
        // The first failed join and this one make two.
        ASSERT_EQ(remuxer->calls().size(), 2u);
        EXPECT_NE(remuxer->contentOf("v_0.ts.dec"), pieceBody("v_0.ts"));
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.is(EngineError::Case::badManifest)) << error.message();
        // Still only the failed join of the first attempt, so nothing was joined under the new
        // key.
        EXPECT_EQ(remuxer->calls().size(), 1u);
    }

    // Pieces encrypted anew under the new key join as their new plaintext.
    client = std::make_shared<MemoryHTTPClient>();
    plan = encryptedPlan(3, kOtherKey);
    // Removes the old ciphertext so that the pieces are fetched in their new form. The old ".dec"
    // files are not removed here: the run itself has to avoid joining them.
    for (int i = 0; i < 3; ++i) fs::remove(scratch() / ("v_" + std::to_string(i) + ".ts"));
    realize(plan);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "v_" + std::to_string(i) + ".ts";
        EXPECT_EQ(remuxer->contentOf(name + ".dec"), pieceBody(name));
    }
}

// The key stays the same here, so a check of the key alone would accept the old copy. What rules
// it out is that the ciphertext was fetched anew.
TEST_F(PlanRealisationTest, APieceFetchedAgainLosesItsDecryptedCopy) {
    const SegmentPlan plan = encryptedPlan(2, kKey);
    remuxer->setFailing(true);
    EXPECT_THROW(realize(plan), EngineError);
    const fs::path stale = remuxer->firstCall()[0];
    ASSERT_TRUE(fs::exists(stale));
    // The piece's file was lost: its decrypted copy cannot be trusted either,
    // even if the server now serves other bytes at that address.
    fs::remove(scratch() / "v_0.ts");
    // The same IV that encryptedPlan gave to sequence number 100, so only the content of the piece
    // changes.
    std::string iv(16, '\0');
    iv[15] = static_cast<char>(100);
    serve(plan.video[0], encryptAes128("changed content of the first piece", kKey, iv));
    remuxer->setFailing(false);
    realize(plan);
    EXPECT_EQ(remuxer->contentOf("v_0.ts.dec"), "changed content of the first piece");
}

// One of eight pieces fails while the others run beside it. How many finish depends on timing, so
// the test reads the finished ones from the journal and expects exactly the rest to be requested
// by the second attempt.
TEST_F(PlanRealisationTest, UnsizedPiecesFinishedByAnEarlierRunAreNotFetchedAgain) {
    SegmentPlan plan;
    for (int i = 0; i < 8; ++i) {
        plan.video.push_back(piece("https://media.test/s" + std::to_string(i) + ".ts", "v_" + std::to_string(i) + ".ts"));
        serve(plan.video.back(), pieceBody(plan.video.back().outputName));
    }
    client->add("https://media.test/s5.ts", {500}, "");
    // The failure answers once an earlier piece is on record: the pieces run
    // side by side, and on a loaded machine the failure could otherwise stop
    // every other piece before one of them finished.
    client->setArrivalHook([&](const HTTPRequest& request) {
        // Requests for the other pieces pass at once; only the failing one is held back.
        if (request.url.toString() != "https://media.test/s5.ts") return;
        // Bounds the wait: if no piece is ever recorded, the hook lets the failure through after a
        // minute and the test does not hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Opened anew in each round, to see what the running attempt has recorded since the
            // last look.
            const SegmentJournal journal(scratch());
            for (int i = 0; i < 5; ++i)
                if (journal.recordedBytes(plan.video[static_cast<std::size_t>(i)])) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_THROW(realize(plan), EngineError);
    // Takes the hook off before the second attempt, which asks for the same address again and
    // should not be held up.
    client->setArrivalHook({});
    const SegmentJournal journal(scratch());
    std::vector<std::string> finished;
    for (const auto& p : plan.video) {
        if (journal.recordedBytes(p)) finished.push_back(p.url.str());
    }
    ASSERT_FALSE(finished.empty());

    client->resetRequests();
    serve(plan.video[5], pieceBody("v_5.ts"));
    realize(plan);
    std::set<std::string> fetchedAgain;
    for (const auto& request : client->requests()) fetchedAgain.insert(request.url.toString());
    for (const auto& url : finished) EXPECT_EQ(fetchedAgain.count(url), 0u) << url;
    // If three pieces were on record, five addresses must be requested. The set counts an address
    // once, however many tries it took.
    EXPECT_EQ(fetchedAgain.size(), plan.video.size() - finished.size());
    // The names differ only in one digit, so the eight bodies have equal length: 8 times 55 is 440
    // bytes.
    EXPECT_EQ(readBytes(out() / "Clip-3f2a9c1d.mp4").size(), 8 * pieceBody("v_0.ts").size());
}

// The first attempt has no height limit and fails on its only piece, leaving the job folder empty.
// The second has a limit, and its piece must lie one level deeper, under the plan cache key.
TEST_F(PlanRealisationTest, AHeightLimitKeepsItsPiecesInAPlanKeyedFolder) {
    SegmentPlan plan;
    plan.video = {piece("https://media.test/v.ts", "v_0.ts")};
    client->add("https://media.test/v.ts", {500}, "");
    EXPECT_THROW(realize(plan), EngineError);
    EXPECT_TRUE(folderEntries(scratch()).empty());

    job.selection = Selection{Selection::Mode::heightLimit, 720, std::nullopt};
    serve(plan.video[0], "piece");
    remuxer->setFailing(true);
    EXPECT_THROW(realize(plan), EngineError);
    const std::string key = planCacheKey(plan, job.source);
    ASSERT_EQ(key.size(), 64u);
    // The key becomes a folder name, so it has to consist of plain characters: 64 lower-case hex
    // digits.
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(fs::exists(scratch() / key / "v_0.ts"));
}

// Changes one input at a time and expects a new key for each. An input that did not count would
// let two different plans share a working folder, and with it each other's pieces.
TEST_F(PlanRealisationTest, ThePlanCacheKeyFollowsEveryPieceFieldTheFormatAndTheSource) {
    SegmentPlan base;
    // The piece is given a range, a size, a key and an IV from the start, so the changes below can
    // alter these values and not merely add them.
    base.format.id = "video:720";
    base.format.height = 720;
    base.video = {PlannedSegment("https://media.test/v.ts", HlsByteRange{100, 0},
                                 HlsKey::aes128(*Url::parse("https://media.test/key"), std::vector<std::uint8_t>(16, 1)),
                                 "v_0.ts", 7, 100)};
    Source source;
    source.url = "https://media.test/master.m3u8";
    const std::string key = planCacheKey(base, source);
    // Equal input must give an equal key, or a resumed attempt would look for its pieces in a
    // different folder.
    EXPECT_EQ(key, planCacheKey(base, source));

    using Change = std::function<void(SegmentPlan&, Source&)>;
    const std::vector<std::pair<std::string, Change>> changes = {
        {"url", [](SegmentPlan& p, Source&) { p.video[0].url = "https://media.test/w.ts"; }},
        {"range offset", [](SegmentPlan& p, Source&) { p.video[0].byteRange->offset = 1; }},
        {"range length", [](SegmentPlan& p, Source&) { p.video[0].byteRange->length = 99; }},
        {"size", [](SegmentPlan& p, Source&) { p.video[0].expectedBytes = 101; }},
        {"sequence", [](SegmentPlan& p, Source&) { p.video[0].mediaSequence = 8; }},
        {"name", [](SegmentPlan& p, Source&) { p.video[0].outputName = "v_1.ts"; }},
        {"key", [](SegmentPlan& p, Source&) { p.video[0].key = HlsKey::none(); }},
        {"iv", [](SegmentPlan& p, Source&) {
             // Keeps the key address and changes only the IV bytes, from 1 to 2.
             p.video[0].key = HlsKey::aes128(*Url::parse("https://media.test/key"), std::vector<std::uint8_t>(16, 2));
         }},
        {"role", [](SegmentPlan& p, Source&) { std::swap(p.video, p.audio); }},
        {"format", [](SegmentPlan& p, Source&) { p.format.height = 1080; }},
        {"cookie", [](SegmentPlan&, Source& s) { s.cookie = "a=b"; }},
        {"header", [](SegmentPlan&, Source& s) { s.extraHeaders["Origin"] = "https://media.test"; }},
        {"referrer", [](SegmentPlan&, Source& s) { s.referrer = "https://page.test/"; }},
    };
    for (const auto& [what, change] : changes) {
        // Each change starts from fresh copies, so a difference can come only from that one
        // change.
        SegmentPlan plan = base;
        Source changed = source;
        change(plan, changed);
        EXPECT_NE(planCacheKey(plan, changed), key) << what;
    }
}

// The plan's own height goes before the height asked for, and without either the name has none.
TEST_F(PlanRealisationTest, OutputNamesAreFreeAndCarryTheRightHeight) {
    SegmentPlan plan;
    plan.video = {piece("https://media.test/v.ts", "v_0.ts")};
    serve(plan.video[0], "piece");
    writeBytes(out() / "Clip-3f2a9c1d-1080p.mp4", "taken");

    plan.format.height = 1080;
    job.selection = Selection{Selection::Mode::height, 720, std::nullopt};
    // The plan says 1080 and the selection 720: 1080 is used. That name is taken, so the new file
    // gets " (2)" and the existing one keeps its content.
    EXPECT_EQ(realize(plan), out() / "Clip-3f2a9c1d-1080p (2).mp4");
    EXPECT_EQ(readBytes(out() / "Clip-3f2a9c1d-1080p.mp4"), "taken");

    plan.format.height.reset();
    // With no height in the plan, the 720 of the selection is used; the name is free and gets no
    // number.
    EXPECT_EQ(realize(plan), out() / "Clip-3f2a9c1d-720p.mp4");
    job.selection = Selection{};
    EXPECT_EQ(realize(plan), out() / "Clip-3f2a9c1d.mp4");
}

// The stop is requested before the run begins, so not even the key may be asked for.
TEST_F(PlanRealisationTest, ACancelledAttemptStopsBeforeAnythingIsJoined) {
    const SegmentPlan plan = encryptedPlan(3, kKey);
    std::stop_source stop;
    stop.request_stop();
    try {
        realize(plan, {}, stop.get_token());
        FAIL() << "no cancellation";
    } catch (const EngineError& error) {
        EXPECT_TRUE(error.is(EngineError::Case::cancelled));
    }
    EXPECT_TRUE(client->requests().empty());
    EXPECT_TRUE(remuxer->calls().empty());
}

// Tries a path to the parent folder, one into a subfolder, the parent itself and an empty name. A
// piece name has to be a single file name within the working folder.
TEST_F(PlanRealisationTest, PieceNamesThatWouldLeaveTheWorkingFolderAreRefusedBeforeAnyRequest) {
    for (const std::string name : {"../escape.ts", "a/b.ts", "..", ""}) {
        SegmentPlan plan;
        plan.video = {piece("https://media.test/v.ts", name)};
        serve(plan.video[0], "piece");
        EXPECT_THROW(realize(plan), EngineError) << name;
    }
    // The client is not reset in the loop, so this covers all four names together.
    EXPECT_TRUE(client->requests().empty());
    // The place "../escape.ts" would reach when taken from the job's folder.
    EXPECT_FALSE(fs::exists(folder / "scratch" / "escape.ts"));
}

}  // namespace
}  // namespace tavro
