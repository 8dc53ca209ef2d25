// The join in the same pass as the fetch, with the real ffmpeg: transport
// stream tracks (one of them under AES-128) and fragmented MP4 tracks after
// their initialization sections, pieces announced in any order, the output
// compared frame by frame with what ffmpeg decodes from the source playlists;
// and every way the attempt yields to the ordinary join without leaving
// anything behind.

#include "core/engine/streamed_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/crypto/aes128_identity.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/engine_media.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::folderEntries;
using testkit::TempFolder;

// Sixteen characters used as raw bytes, the length AES-128 requires; they are not read as
// hexadecimal digits.
const std::string kKey = "0123456789abcdef";
const char* const kKeyAddress = "https://media.test/key";

// Directory iteration has no defined order, so the paths are sorted. The pieces carry zero-padded
// three-digit numbers, which makes the sorted order the play order.
std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The sequence matters for a piece under a key without its own initialization vector, where it
// supplies the vector; plain pieces can leave it at 0.
PlannedSegment piece(const std::string& name, HlsKey key = HlsKey::none(), std::int64_t sequence = 0) {
    return PlannedSegment("https://media.test/" + name, std::nullopt, std::move(key), name, sequence, std::nullopt);
}

class StreamedJoinTest : public ::testing::Test {
protected:
    // Skipping here also skips the test body. Only the output folder is created.
    void SetUp() override {
        const auto found = testkit::findTool("ffmpeg");
        if (!found) GTEST_SKIP() << "ffmpeg is needed";
        ffmpeg = *found;
        fs::create_directories(out);
    }

    // An HLS rendition of `lavfi` cut into 1 s pieces in `dir`.
    void segment(const fs::path& dir, std::vector<std::string> input, bool fragmented) {
        fs::create_directories(dir);
        std::vector<std::string> args = {"-f", "lavfi", "-i"};
        // The first input element is the lavfi source and completes the "-i" before it; the rest
        // are encoder options for the output.
        args.insert(args.end(), input.begin(), input.end());
        // A list size of 0 keeps every piece in the playlist. By default ffmpeg lists only the
        // last five, and the playlist serves as the reference for the frame comparison.
        args.insert(args.end(), {"-f", "hls", "-hls_time", "1", "-hls_list_size", "0"});
        if (fragmented) {
            // The initialization section ends in .mp4 and the fragments in .m4s, so collecting
            // files by extension never mixes them.
            args.insert(args.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                                     "-hls_segment_filename", (dir / "p_%03d.m4s").string()});
        } else {
            args.insert(args.end(), {"-hls_segment_filename", (dir / "p_%03d.ts").string()});
        }
        args.push_back((dir / "index.m3u8").string());
        ASSERT_TRUE(testkit::runFfmpeg(args));
    }
    void videoTrack(const fs::path& dir, bool fragmented) {
        // Six seconds at 10 frames per second give 60 frames. A keyframe at least every 10 frames
        // lets ffmpeg cut at each full second, which makes about six pieces.
        segment(dir, {"testsrc=duration=6:size=64x64:rate=10", "-c:v", "libx264", "-g", "10"}, fragmented);
    }
    void audioTrack(const fs::path& dir, bool fragmented) {
        segment(dir, {"sine=duration=6", "-c:a", "aac"}, fragmented);
    }

    // Announces every piece of the plan, each with its file, in a shuffled
    // order from another thread, as the fetch's workers do.
    static void announceShuffled(StreamedJoin& join, const std::vector<fs::path>& files) {
        // Each index is a place in `files`, which must list the pieces in the plan's order:
        // initialization sections, then video, then audio. Only the order of the calls is
        // shuffled, and the fixed seed repeats it from run to run.
        std::vector<std::size_t> order(files.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(11));
        std::thread announcer([&] {
            for (const std::size_t i : order) join.pieceReady(i, files[i]);
        });
        // Waits for the thread, so every piece has been announced before the caller goes on to
        // finish the join.
        announcer.join();
    }

    // Built on first use, because the path of ffmpeg is known only after SetUp. The fixture owns
    // it, so it outlives the joins the tests hold as locals.
    const FFmpegRemuxer& remuxer() {
        if (!tool) tool = std::make_unique<FFmpegRemuxer>(ffmpeg);
        return *tool;
    }

    // Must stay ahead of `out` and `work`, whose initializers use it; members are initialized in
    // the order of their declaration.
    TempFolder root;
    fs::path out = root / "out";
    fs::path work = root / "work";
    fs::path ffmpeg;
    std::unique_ptr<FFmpegRemuxer> tool;
};

TEST_F(StreamedJoinTest, AnEncryptedVideoTrackAndAPlainAudioTrackBecomeOneMp4FrameForFrame) {
    videoTrack(root / "v", false);
    audioTrack(root / "a", false);
    const auto videoPieces = filesEndingIn(root / "v", ".ts");
    const auto audioPieces = filesEndingIn(root / "a", ".ts");
    ASSERT_GE(videoPieces.size(), 5u);

    // The video pieces as a server under a key sends them.
    SegmentPlan plan;
    std::vector<fs::path> files;
    // The key has no initialization vector of its own, so each piece's vector follows from its
    // media sequence.
    const HlsKey aes = HlsKey::aes128(*Url::parse(kKeyAddress), std::nullopt);
    for (std::size_t i = 0; i < videoPieces.size(); ++i) {
        // The sequence starts at 40, not 0: piece 0 is encrypted with the vector for 40, piece 1
        // with that for 41. A join that used the position in the plan instead would decrypt
        // wrongly.
        const std::int64_t sequence = 40 + static_cast<std::int64_t>(i);
        plan.video.push_back(piece("v_" + std::to_string(i) + ".ts", aes, sequence));
        const std::vector<std::uint8_t> iv = Aes128Identity::iv(std::nullopt, sequence);
        // The file name differs from the piece's name in the plan, so the join has to read the
        // path it is handed.
        files.push_back(root / ("cipher_" + std::to_string(i)));
        testkit::writeBytes(files.back(), testkit::encryptAes128(testkit::readBytes(videoPieces[i]), kKey,
                                                                 std::string(iv.begin(), iv.end())));
    }
    // Audio follows video in one common numbering: after six video pieces, the first audio piece
    // has index 6.
    for (std::size_t i = 0; i < audioPieces.size(); ++i) {
        plan.audio.push_back(piece("a_" + std::to_string(i) + ".ts"));
        files.push_back(audioPieces[i]);
    }
    const PlanKeys keys = PlanKeys::withKeys({{kKeyAddress, kKey}});

    std::optional<fs::path> joined;
    {
        const auto join = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
        ASSERT_TRUE(join);
        announceShuffled(*join, files);
        joined = join->finish("Clip", {});
    }
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, out / "Clip.mp4");
    // Checked after the inner scope has destroyed the join, so its own clean-up is included.
    EXPECT_EQ(folderEntries(out), (std::set<std::string>{"Clip.mp4"}));  // no hidden run left
    const auto mine = testkit::trackFrames(joined->string());
    EXPECT_EQ(mine.video, testkit::trackFrames((root / "v" / "index.m3u8").string()).video);
    // Video must match exactly, while audio is compared as a prefix, because the output may end
    // with the shorter track.
    EXPECT_TRUE(testkit::isFramePrefix(mine.audio, testkit::trackFrames((root / "a" / "index.m3u8").string()).audio, 3));
    // The pieces stay for a later attempt.
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file;

    // A name already taken gets a free one beside it.
    const auto again = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
    ASSERT_TRUE(again);
    announceShuffled(*again, files);
    const auto second = again->finish("Clip", {});
    ASSERT_TRUE(second);
    // Only a different name in the same folder is required; the exact spelling is left open.
    EXPECT_NE(*second, out / "Clip.mp4");
    EXPECT_EQ(second->parent_path(), out);
}

TEST_F(StreamedJoinTest, FragmentedTracksJoinOnDiskAfterTheirInitializationSectionsAndRemuxOnceFrameForFrame) {
    videoTrack(root / "v", true);
    audioTrack(root / "a", true);
    SegmentPlan plan;
    std::vector<fs::path> files;
    // The two initialization sections take indexes 0 and 1, so the video fragments begin at 2 and
    // the audio fragments follow the last of them.
    plan.initSegments = {piece("v_init.mp4"), piece("a_init.mp4")};
    files = {root / "v" / "init.mp4", root / "a" / "init.mp4"};
    for (const auto& file : filesEndingIn(root / "v", ".m4s")) {
        plan.video.push_back(piece("v_" + file.filename().string()));
        files.push_back(file);
    }
    for (const auto& file : filesEndingIn(root / "a", ".m4s")) {
        plan.audio.push_back(piece("a_" + file.filename().string()));
        files.push_back(file);
    }
    ASSERT_GE(plan.video.size(), 5u);
    const PlanKeys keys;
    const auto join = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
    ASSERT_TRUE(join);
    announceShuffled(*join, files);
    const auto joined = join->finish("Dash", {});
    ASSERT_TRUE(joined);
    const auto mine = testkit::trackFrames(joined->string());
    EXPECT_EQ(mine.video, testkit::trackFrames((root / "v" / "index.m3u8").string()).video);
    EXPECT_TRUE(testkit::isFramePrefix(mine.audio, testkit::trackFrames((root / "a" / "index.m3u8").string()).audio, 3));
    // The tracks were joined on disk beside the pieces, and only the result is left.
    EXPECT_TRUE(folderEntries(work).empty());
    EXPECT_EQ(folderEntries(out), (std::set<std::string>{"Dash.mp4"}));

    // Given up half way, the joined files go too.
    {
        const auto abandoned = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
        // Index 0 is the video's initialization section and index 2 its first fragment. Together
        // they are a beginning of the video track that can already be written to the work folder.
        abandoned->pieceReady(0, files[0]);
        abandoned->pieceReady(2, files[2]);
        EXPECT_FALSE(folderEntries(work).empty());
    }
    // Destroying the join without finishing it is what removes the partial files.
    EXPECT_TRUE(folderEntries(work).empty());
}

TEST_F(StreamedJoinTest, AnAudioTrackFarLongerThanTheVideoEndsWithItAsTheOrdinaryJoinDoes) {
    // ffmpeg stops at the end of the shorter track and leaves the audio's
    // pipe with megabytes unread (more than the pipe holds): that is the
    // run's end, not a failed join.
    videoTrack(root / "v", false);
    // 120 seconds of sound against 6 of video, so about nineteen twentieths of the audio is never
    // needed.
    segment(root / "a", {"sine=duration=120", "-c:a", "aac", "-b:a", "320k"}, false);
    SegmentPlan plan;
    std::vector<fs::path> files;
    for (const auto& file : filesEndingIn(root / "v", ".ts")) {
        plan.video.push_back(piece("v_" + file.filename().string()));
        files.push_back(file);
    }
    std::uintmax_t audioBytes = 0;
    for (const auto& file : filesEndingIn(root / "a", ".ts")) {
        plan.audio.push_back(piece("a_" + file.filename().string()));
        files.push_back(file);
        audioBytes += fs::file_size(file);
    }
    // Measured on the real files, because the encoder need not reach the bit rate asked for. Below
    // this size the audio might fit into the pipe and the case would not arise.
    ASSERT_GT(audioBytes, 2u * StreamingMuxLimits::pipeBytes);
    const PlanKeys keys;
    const auto join = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
    ASSERT_TRUE(join);
    // The calls come from the test's own thread, so one that waited for room in the audio pipe
    // after ffmpeg had ended would hang the test here.
    for (std::size_t i = 0; i < files.size(); ++i) join->pieceReady(i, files[i]);
    const auto joined = join->finish("Clip", {});
    ASSERT_TRUE(joined);
    const auto mine = testkit::trackFrames(joined->string());
    EXPECT_EQ(mine.video, testkit::trackFrames((root / "v" / "index.m3u8").string()).video);
    const auto audio = testkit::trackFrames((root / "a" / "index.m3u8").string()).audio;
    EXPECT_FALSE(mine.audio.empty());
    // About a twentieth of the audio frames is expected, 6 of 120 seconds; the limit of a quarter
    // leaves ample room for what ffmpeg takes beyond the video's end.
    EXPECT_LT(mine.audio.size(), audio.size() / 4);
}

TEST_F(StreamedJoinTest, ATrackThatCannotBeJoinedByBytesYieldsToTheOrdinaryJoinAndLeavesNothing) {
    videoTrack(root / "v", false);
    videoTrack(root / "w", false);  // another encoding: its clock starts again
    const auto first = filesEndingIn(root / "v", ".ts");
    const auto other = filesEndingIn(root / "w", ".ts");
    const fs::path garbage = root / "garbage.ts";
    // Four times the 188 bytes of a transport stream packet, so the length looks right, but no
    // packet begins with the sync byte 0x47.
    testkit::writeFile(garbage, std::string(188 * 4, 'x'));

    struct Case {
        const char* what;
        std::vector<fs::path> files;
        bool keyMissing;
    };
    const Case cases[] = {
        {"a spliced piece", {first[0], first[1], other[0], first[2]}, false},
        {"a piece that is not transport stream", {first[0], garbage, first[1]}, false},
        {"a key that was not fetched", {first[0], first[1], first[2]}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SegmentPlan plan;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            // Only the middle piece is under a key, and the key set below is empty, so the join
            // meets the problem after a good first piece.
            plan.video.push_back(c.keyMissing && i == 1
                                     ? piece("v_" + std::to_string(i) + ".ts",
                                             HlsKey::aes128(*Url::parse(kKeyAddress), std::nullopt), 1)
                                     : piece("v_" + std::to_string(i) + ".ts"));
        }
        const PlanKeys keys;
        const auto join = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
        // The start succeeds in all three cases, since a plan alone does not show these problems;
        // they come out as the pieces are read.
        ASSERT_TRUE(join);
        for (std::size_t i = 0; i < c.files.size(); ++i) join->pieceReady(i, c.files[i]);
        // An empty result, not an exception, tells the caller to use the ordinary join.
        EXPECT_EQ(join->finish("Clip", {}), std::nullopt);
        // The join is still alive at this point, so finish itself must have removed the partial
        // output.
        EXPECT_TRUE(folderEntries(out).empty());
    }
}

TEST_F(StreamedJoinTest, AnAttemptGivenUpOrStoppedEndsFfmpegAndLeavesNothing) {
    videoTrack(root / "v", false);
    const auto pieces = filesEndingIn(root / "v", ".ts");
    SegmentPlan plan;
    for (std::size_t i = 0; i < pieces.size(); ++i) plan.video.push_back(piece("v_" + std::to_string(i) + ".ts"));
    const PlanKeys keys;
    {
        // The fetch failed half way: the join goes without being finished.
        const auto join = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
        ASSERT_TRUE(join);
        join->pieceReady(0, pieces[0]);
        join->pieceReady(1, pieces[1]);
    }
    EXPECT_TRUE(folderEntries(out).empty());
    {
        // A piece never announced: nothing to wait for.
        const auto join = StreamedJoin::start(remuxer(), plan, keys, out, work, {});
        // The last piece is held back. Finish must then give up with an empty result, as waiting
        // for it would never end.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) join->pieceReady(i, pieces[i]);
        EXPECT_EQ(join->finish("Clip", {}), std::nullopt);
    }
    EXPECT_TRUE(folderEntries(out).empty());
    {
        std::stop_source stop;
        const auto join = StreamedJoin::start(remuxer(), plan, keys, out, work, stop.get_token());
        join->pieceReady(0, pieces[0]);
        stop.request_stop();
        // The remaining pieces are announced after the stop and outside the try block, so these
        // calls must not throw.
        for (std::size_t i = 1; i < pieces.size(); ++i) join->pieceReady(i, pieces[i]);
        bool cancelled = false;
        // A stop has to surface as a cancellation. An empty result would send the caller on to the
        // ordinary join although the user had stopped the download.
        try {
            (void)join->finish("Clip", stop.get_token());
        } catch (const std::exception& error) {
            cancelled = isCancellation(error);
        }
        EXPECT_TRUE(cancelled);
    }
    EXPECT_TRUE(folderEntries(out).empty());
}

// A plan that cannot be streamed is refused at the start with a null pointer, before any piece is
// announced; the later failures above come out of finish instead.
TEST_F(StreamedJoinTest, APlanWithNothingToStreamHasNoJoin) {
    const PlanKeys keys;
    SegmentPlan subtitlesOnly;
    subtitlesOnly.subtitles = {piece("s_0.vtt")};
    EXPECT_EQ(StreamedJoin::start(remuxer(), subtitlesOnly, keys, out, work, {}), nullptr);
    // An initialization section that belongs to neither track.
    SegmentPlan strayInit;
    // The other plans here name their sections v_init.mp4 and a_init.mp4, after the track they
    // open; this name matches neither.
    strayInit.initSegments = {piece("x_init.mp4")};
    strayInit.video = {piece("v_0.m4s"), piece("v_1.m4s")};
    EXPECT_EQ(StreamedJoin::start(remuxer(), strayInit, keys, out, work, {}), nullptr);
    // Neither refused start may leave anything in the output folder, not even a hidden run.
    EXPECT_TRUE(folderEntries(out).empty());
}

}  // namespace
}  // namespace tavro
