#include "core/media/ffmpeg_remuxer.h"
#include "core/media/ffmpeg_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <thread>

#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/media/recording_remuxer.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/model/segment_plan.h"
#include "tests/support/child_status_thief.h"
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
using testkit::probeWithFfprobe;
using testkit::readFakeRuns;
using testkit::runFfmpeg;
using testkit::writeFakeFfmpeg;
using testkit::writeFile;

PlannedSegment piece(const std::string& name) {
    PlannedSegment segment;
    segment.outputName = name;
    return segment;
}

// The files of one track as ffmpeg's HLS muxer wrote them, sorted by name.
std::vector<fs::path> trackFiles(const fs::path& folder, const std::string& prefix, const std::string& ext) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ext) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<PlannedSegment> piecesFor(const std::vector<fs::path>& files) {
    std::vector<PlannedSegment> pieces;
    for (const auto& file : files) pieces.push_back(piece(file.filename().string()));
    return pieces;
}

// ffmpeg's framemd5 lines of every stream of a file (stream, dts, pts,
// duration, size, digest), comments left out.
std::vector<std::string> frameDigests(const fs::path& media) {
    const fs::path digests = media.string() + ".framemd5";
    if (!runFfmpeg({"-i", media.string(), "-map", "0", "-c", "copy", "-f", "framemd5", digests.string()})) return {};
    std::vector<std::string> lines;
    std::istringstream in(testkit::readFile(digests));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() != '#') lines.push_back(line);
    }
    return lines;
}

// Per stream, each packet's size and digest in order: what the streams hold,
// whatever timestamps a join gave them.
std::map<std::string, std::vector<std::string>> packetsByStream(const std::vector<std::string>& frames) {
    std::map<std::string, std::vector<std::string>> streams;
    for (const auto& line : frames) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');) {
            field.erase(0, field.find_first_not_of(' '));
            fields.push_back(field);
        }
        if (fields.size() == 6) streams[fields[0]].push_back(fields[4] + "," + fields[5]);
    }
    return streams;
}

bool hasHiddenLeftovers(const fs::path& folder) {
    for (const auto& name : folderEntries(folder)) {
        if (name.rfind(".tavro-", 0) == 0) return true;
    }
    return false;
}

class FFmpegRemuxerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto ffmpeg = testkit::findTool("ffmpeg");
        if (!ffmpeg || !testkit::findTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ffmpegPath = *ffmpeg;
        fs::create_directories(scratch);
        fs::create_directories(output);
    }

    bool makeVideoHls(const std::string& segmentType, const std::string& ext) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=duration=4:size=64x64:rate=10", "-c:v", "libx264",
                                         "-g", "10", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                                         "-hls_segment_type", segmentType};
        if (segmentType == "fmp4") args.insert(args.end(), {"-hls_fmp4_init_filename", "v_init.mp4"});
        args.insert(args.end(), {"-hls_segment_filename", (scratch / ("v_%03d" + ext)).string(), (scratch / "v.m3u8").string()});
        return runFfmpeg(args);
    }

    bool makeAudioHls(const std::string& segmentType, const std::string& ext) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "aac", "-f", "hls",
                                         "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_type", segmentType};
        if (segmentType == "fmp4") args.insert(args.end(), {"-hls_fmp4_init_filename", "a_init.mp4"});
        args.insert(args.end(), {"-hls_segment_filename", (scratch / ("a_%03d" + ext)).string(), (scratch / "a.m3u8").string()});
        return runFfmpeg(args);
    }

    void expectVideoAndAudio(const fs::path& result) {
        const auto probed = probeWithFfprobe(result);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->codecTypes, (std::vector<std::string>{"video", "audio"}));
        EXPECT_NEAR(probed->durationSeconds, 4.0, 0.35);
    }

    fs::path ffmpegPath;
    TempFolder root;
    fs::path scratch = root / "scratch";
    fs::path output = root / "out";
};

TEST_F(FFmpegRemuxerTest, JoinsFragmentedMp4TracksByteForByteIntoMp4) {
    ASSERT_TRUE(makeVideoHls("fmp4", ".m4s"));
    ASSERT_TRUE(makeAudioHls("fmp4", ".m4s"));
    SegmentPlan plan;
    plan.initSegments = {piece("v_init.mp4"), piece("a_init.mp4")};
    const auto videoFiles = trackFiles(scratch, "v_", ".m4s");
    const auto audioFiles = trackFiles(scratch, "a_", ".m4s");
    ASSERT_GE(videoFiles.size(), 3u);
    plan.video = piecesFor(videoFiles);
    plan.audio = piecesFor(audioFiles);
    std::vector<fs::path> files = {scratch / "v_init.mp4", scratch / "a_init.mp4"};
    files.insert(files.end(), videoFiles.begin(), videoFiles.end());
    files.insert(files.end(), audioFiles.begin(), audioFiles.end());

    const fs::path result = FFmpegRemuxer(ffmpegPath).remux(plan, files, output, "Movie", {});
    EXPECT_EQ(result, output / "Movie.mp4");
    expectVideoAndAudio(result);
    // The pieces were consumed by the byte join; the joined tracks stay in scratch.
    EXPECT_TRUE(fs::exists(scratch / "v_joined.mp4"));
    EXPECT_TRUE(fs::exists(scratch / "a_joined.mp4"));
    EXPECT_FALSE(fs::exists(videoFiles.front()));
    EXPECT_EQ(folderEntries(output), (std::set<std::string>{"Movie.mp4"}));
}

TEST_F(FFmpegRemuxerTest, JoinsTransportStreamTracksByBytesWithoutReplacingAnEarlierResult) {
    ASSERT_TRUE(makeVideoHls("mpegts", ".ts"));
    ASSERT_TRUE(makeAudioHls("mpegts", ".ts"));
    SegmentPlan plan;
    const auto videoFiles = trackFiles(scratch, "v_", ".ts");
    const auto audioFiles = trackFiles(scratch, "a_", ".ts");
    plan.video = piecesFor(videoFiles);
    plan.audio = piecesFor(audioFiles);
    std::vector<fs::path> files = videoFiles;
    files.insert(files.end(), audioFiles.begin(), audioFiles.end());
    writeFile(output / "Movie.mp4", "earlier");

    const fs::path result = FFmpegRemuxer(ffmpegPath).remux(plan, files, output, "Movie", {});
    EXPECT_EQ(result, output / "Movie (2).mp4");
    expectVideoAndAudio(result);
    EXPECT_EQ(testkit::readFile(output / "Movie.mp4"), "earlier");
    EXPECT_FALSE(hasHiddenLeftovers(output));  // no list, and the temporary output is gone
    EXPECT_EQ(folderEntries(scratch), (std::set<std::string>{"a.m3u8", "a_joined.ts", "v.m3u8", "v_joined.ts"}));
}

TEST_F(FFmpegRemuxerTest, ByteJoinedTransportStreamHoldsExactlyTheStreamsOfTheConcatPath) {
    // One encoding (with B-frames, so decoding and presentation order differ)
    // cut into pieces, as an HLS server holds it.
    const fs::path whole = root / "whole.ts";
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                           "sine=duration=6", "-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "aac",
                           whole.string()}));
    ASSERT_TRUE(runFfmpeg({"-i", whole.string(), "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                           "-hls_segment_filename", (scratch / "v_%03d.ts").string(), (scratch / "v.m3u8").string()}));
    const auto videoFiles = trackFiles(scratch, "v_", ".ts");
    ASSERT_GE(videoFiles.size(), 5u);
    // The concat path, as the media tool ran it before, on copies of the pieces.
    const fs::path copies = root / "copies";
    fs::create_directories(copies);
    std::string list;
    for (const auto& file : videoFiles) {
        fs::copy_file(file, copies / file.filename());
        list += "file '" + (copies / file.filename()).string() + "'\n";
    }
    writeFile(copies / "list.txt", list);
    ASSERT_TRUE(runFfmpeg({"-f", "concat", "-safe", "0", "-i", (copies / "list.txt").string(), "-c", "copy",
                           (root / "concat.mp4").string()}));
    ASSERT_TRUE(runFfmpeg({"-i", whole.string(), "-c", "copy", (root / "whole.mp4").string()}));

    SegmentPlan plan;
    plan.video = piecesFor(videoFiles);
    const fs::path joined = FFmpegRemuxer(ffmpegPath).remux(plan, videoFiles, output, "Movie", {});
    EXPECT_TRUE(fs::exists(scratch / "v_joined.ts"));
    EXPECT_FALSE(fs::exists(videoFiles.front()));

    const auto joinedFrames = frameDigests(joined);
    ASSERT_FALSE(joinedFrames.empty());
    // Every packet of every stream, in order, as the concat path has them.
    EXPECT_EQ(packetsByStream(joinedFrames), packetsByStream(frameDigests(root / "concat.mp4")));
    // And, timestamps included, the stream the pieces were cut from; the
    // concat path cannot promise that, as it places each piece by its
    // probed duration.
    EXPECT_EQ(joinedFrames, frameDigests(root / "whole.mp4"));
}

TEST_F(FFmpegRemuxerTest, ASplicedTransportStreamTrackGoesThroughTheConcatList) {
    ASSERT_TRUE(makeVideoHls("mpegts", ".ts"));
    auto videoFiles = trackFiles(scratch, "v_", ".ts");
    ASSERT_GE(videoFiles.size(), 3u);
    // Another encoding in the middle starts its clock again.
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10", "-c:v", "libx264", "-g", "10",
                           "-f", "mpegts", (scratch / "v_001x.ts").string()}));
    videoFiles.insert(videoFiles.begin() + 2, scratch / "v_001x.ts");
    SegmentPlan plan;
    plan.video = piecesFor(videoFiles);

    const fs::path result = FFmpegRemuxer(ffmpegPath).remux(plan, videoFiles, output, "Movie", {});
    const auto probed = probeWithFfprobe(result);
    ASSERT_TRUE(probed);
    EXPECT_NEAR(probed->durationSeconds, 5.0, 0.35);
    for (const auto& file : videoFiles) EXPECT_TRUE(fs::exists(file)) << file;  // concat pieces are not consumed
    EXPECT_FALSE(fs::exists(scratch / "v_joined.ts"));
    EXPECT_FALSE(hasHiddenLeftovers(output));
}

TEST_F(FFmpegRemuxerTest, FallsBackToMatroskaWhenMp4CannotHoldACodecAndLeavesNoFailedMp4) {
    ASSERT_TRUE(makeVideoHls("mpegts", ".ts"));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "pcm_s16le", (scratch / "a_000.wav").string()}));
    SegmentPlan plan;
    const auto videoFiles = trackFiles(scratch, "v_", ".ts");
    plan.video = piecesFor(videoFiles);
    plan.audio = {piece("a_000.wav")};
    std::vector<fs::path> files = videoFiles;
    files.push_back(scratch / "a_000.wav");

    const fs::path result = FFmpegRemuxer(ffmpegPath).remux(plan, files, output, "Movie", {});
    EXPECT_EQ(result, output / "Movie.mkv");
    const auto probed = probeWithFfprobe(result);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecNames, (std::vector<std::string>{"h264", "pcm_s16le"}));
    EXPECT_EQ(folderEntries(output), (std::set<std::string>{"Movie.mkv"}));
}

TEST_F(FFmpegRemuxerTest, AMissingPieceIsAnErrorNotAShorterFile) {
    ASSERT_TRUE(makeVideoHls("mpegts", ".ts"));
    const auto videoFiles = trackFiles(scratch, "v_", ".ts");
    SegmentPlan plan;
    plan.video = piecesFor(videoFiles);
    std::vector<fs::path> files(videoFiles.begin(), videoFiles.end() - 1);
    try {
        FFmpegRemuxer(ffmpegPath).remux(plan, files, output, "Movie", {});
        FAIL() << "expected a remux error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::remux);
        EXPECT_NE(error.message().find(videoFiles.back().filename().string()), std::string::npos);
    }
    EXPECT_TRUE(folderEntries(output).empty());
}

class FFmpegRemuxerCommandTest : public ::testing::Test {
protected:
    TempFolder root;
    fs::path log = root / "runs.log";
};

TEST_F(FFmpegRemuxerCommandTest, CommandLinesFollowTheTracks) {
    const fs::path fake = writeFakeFfmpeg(root / "ffmpeg", log, "printf data > \"$last\"");
    fs::create_directories(root / "s");
    for (const char* name : {"v1.ts", "v2.ts", "a1.aac"}) writeFile(root / "s" / name, "x");

    SegmentPlan videoOnly;
    videoOnly.video = {piece("v1.ts")};
    FFmpegRemuxer(fake).remux(videoOnly, {root / "s" / "v1.ts"}, root / "o", "A", {});

    SegmentPlan both;
    both.video = {piece("v1.ts"), piece("v2.ts")};
    both.audio = {piece("a1.aac")};
    FFmpegRemuxer(fake).remux(both, {root / "s" / "v1.ts", root / "s" / "v2.ts", root / "s" / "a1.aac"}, root / "o", "B", {});

    const auto runs = readFakeRuns(log);
    ASSERT_EQ(runs.size(), 2u);
    const std::string v1 = "file:" + (root / "s" / "v1.ts").string();
    ASSERT_EQ(runs[0].size(), 7u);
    EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].end() - 1),
              (std::vector<std::string>{"-nostdin", "-y", "-i", v1, "-c", "copy"}));
    ASSERT_EQ(runs[1].size(), 14u);
    EXPECT_EQ(std::vector<std::string>(runs[1].begin(), runs[1].begin() + 6),
              (std::vector<std::string>{"-nostdin", "-y", "-f", "concat", "-safe", "0"}));
    // The concat list is a held temporary, gone with the run.
    EXPECT_EQ(fs::path(runs[1][7]).filename().string().rfind(".tavro-list-", 0), 0u) << runs[1][7];
    EXPECT_EQ(fs::path(runs[1][7]).extension(), ".txt") << runs[1][7];
    EXPECT_EQ(runs[1][9], "file:" + (root / "s" / "a1.aac").string());
    EXPECT_EQ(runs[1][12], "-shortest");
    EXPECT_EQ(folderEntries(root / "o"), (std::set<std::string>{"A.mp4", "B.mp4"}));
}

TEST_F(FFmpegRemuxerCommandTest, DecryptedCopiesWinAndFailuresReportCleanedText) {
    fs::create_directories(root / "s");
    for (const char* name : {"v1.ts", "v1.ts.dec", "v2.ts.dec", "v2.ts"}) writeFile(root / "s" / name, name);
    const fs::path fake = writeFakeFfmpeg(
        root / "ffmpeg", log,
        "echo 'Error opening http://user:pw@cdn.example/x.ts  and\n user:secret@host' >&2; exit 1");
    SegmentPlan plan;
    plan.video = {piece("v1.ts"), piece("v2.ts")};
    try {
        FFmpegRemuxer(fake).remux(plan,
                                  {root / "s" / "v1.ts", root / "s" / "v1.ts.dec", root / "s" / "v2.ts.dec",
                                   root / "s" / "v2.ts"},
                                  root / "o", "A", {});
        FAIL() << "expected failure";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), "ffmpeg exit 1: Error opening <url> and <credentials>@host");
    }
    const auto runs = readFakeRuns(log);
    ASSERT_EQ(runs.size(), 2u);  // mp4, then mkv
    EXPECT_EQ(fs::path(runs[1].back()).extension(), ".mkv");
    EXPECT_TRUE(folderEntries(root / "o").empty());
}

TEST_F(FFmpegRemuxerCommandTest, APlanWithoutVideoOrAudioFilesHasNoInputs) {
    const fs::path fake = writeFakeFfmpeg(root / "ffmpeg", log, "printf data > \"$last\"");
    fs::create_directories(root / "s");
    writeFile(root / "s" / "t1.vtt", "x");
    SegmentPlan plan;
    plan.subtitles = {piece("t1.vtt")};  // subtitle pieces are not joined
    try {
        FFmpegRemuxer(fake).remux(plan, {root / "s" / "t1.vtt"}, root / "o", "A", {});
        FAIL() << "expected a remux error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::remux);
        EXPECT_EQ(error.message(), "no inputs");
    }
    EXPECT_TRUE(readFakeRuns(log).empty());
    EXPECT_TRUE(folderEntries(root / "o").empty());
}

TEST_F(FFmpegRemuxerCommandTest, CancellationDuringTheMp4RunMakesNoSecondRun) {
    fs::create_directories(root / "s");
    writeFile(root / "s" / "v1.ts", "x");
    const fs::path fake = writeFakeFfmpeg(root / "ffmpeg", log, "sleep 30");
    SegmentPlan plan;
    plan.video = {piece("v1.ts")};
    std::stop_source source;
    // Cancel once the fake has started (its run is logged), however slow the machine.
    std::jthread canceller([&](std::stop_token done) {
        while (!done.stop_requested() && readFakeRuns(log).empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        source.request_stop();
    });
    try {
        FFmpegRemuxer(fake).remux(plan, {root / "s" / "v1.ts"}, root / "o", "A", source.get_token());
        FAIL() << "expected cancellation";
    } catch (const CancellationError&) {
    }
    EXPECT_EQ(readFakeRuns(log).size(), 1u);
    EXPECT_TRUE(folderEntries(root / "o").empty());
}

TEST(FFmpegRunnerTest, ReportsStatusStartFailureAndTimeOut) {
    TempFolder root;
    const auto message = [&](const fs::path& program, std::optional<double> timeout) {
        try {
            FFmpegRemuxer(program).run({}, timeout);
            return std::string("ok");
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Case::remux);
            return error.message();
        }
    };
    struct Case {
        std::string body;
        std::optional<double> timeout;
        std::string expected;
    };
    const Case cases[] = {
        {"exit 1", std::nullopt, "ffmpeg exit 1"},
        {"exit 0", std::nullopt, "ok"},
        {"echo 'bad input' >&2; kill -9 $$", std::nullopt, "ffmpeg exit 9: bad input"},
        {"sleep 20", 0.3, "ffmpeg timed out"},
        // A descendant keeping the pipes open changes nothing about how
        // ffmpeg itself ended.
        {"sleep 5 & exit 1", std::nullopt, "ffmpeg exit 1"},
        {"sleep 5 & echo 'late error' >&2; exit 2", std::nullopt, "ffmpeg exit 2: late error"},
        {"sleep 5 & exit 0", std::nullopt, "ok"},
    };
    int scripts = 0;
    for (const auto& c : cases) {
        const auto program = testkit::writeShellScript(root / ("ffmpeg" + std::to_string(++scripts)), c.body);
        EXPECT_EQ(message(program, c.timeout), c.expected) << c.body;
    }
    EXPECT_EQ(message(root / "absent", std::nullopt).rfind("could not start ffmpeg: ", 0), 0u);
}

TEST(FFmpegRunnerTest, AFullDiskReadsAsSuchWhereverFfmpegSaysSoAndWhateverItsStatus) {
    TempFolder root;
    const auto failure = [](const fs::path& program, const std::vector<std::string>& arguments) {
        try {
            FFmpegRemuxer(program).run(arguments, std::nullopt);
        } catch (const EngineError& error) {
            return error;
        }
        return EngineError::remux("ok");
    };
    // The cause after far more statistics than the shortened detail holds.
    const std::string statistics(4000, 'f');
    const auto chatty = testkit::writeShellScript(
        root / "ffmpeg", "printf '%s\\n' '" + statistics +
                             "' >&2; echo 'av_interleaved_write_frame(): No space left on device' >&2; exit 1");
    const EngineError scripted = failure(chatty, {});
    EXPECT_EQ(scripted.kind(), EngineError::Case::remux);
    EXPECT_EQ(scripted.message(), "The download folder is full.");
    EXPECT_NE(scripted.diagnostic().find("ffmpeg exit 1"), std::string::npos) << scripted.diagnostic();

    // The real ffmpeg writing into /dev/full exits with 0 once only its
    // trailer failed: still a failure, and the same sentence.
    const auto ffmpeg = testkit::findTool("ffmpeg");
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg is needed";
    const EngineError real = failure(*ffmpeg, {"-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i",
                                               "testsrc=duration=2:size=160x120:rate=25", "-c:v", "mpeg2video",
                                               "-f", "mpegts", "/dev/full"});
    EXPECT_EQ(real.message(), "The download folder is full.");
    EXPECT_NE(real.diagnostic().find("No space left on device"), std::string::npos) << real.diagnostic();
}

TEST(FFmpegRunnerTest, AStatusTakenByAnotherWaiterIsAFailure) {
    TempFolder root;
    const auto pidFile = root / "ffmpeg.pid";
    const auto program = testkit::writeShellScript(root / "ffmpeg", "echo $$ > '" + pidFile.string() +
                                                                           "'; sleep 0.3; exit 0");
    std::string message = "ok";
    bool stolen = false;
    {
        testkit::ChildStatusThief thief(pidFile);
        try {
            FFmpegRemuxer(program).run({}, std::nullopt);
        } catch (const EngineError& error) {
            message = error.message();
        }
        stolen = thief.awaitTaken(std::chrono::seconds(10));
    }
    // Whoever waited first: an exit status of 0 counts only when the run saw it.
    EXPECT_EQ(message, stolen ? "ffmpeg exit status unknown" : "ok");
}

TEST(FFmpegRunnerTest, SanitizesErrorText) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"  \n\t ", ""},
        {"a\n\n b\tc", "a b c"},
        {"get HTTPS://u:p@h.example/a?b failed", "get <url> failed"},
        {"via socks5h://proxy:1080 and socks4a://x", "via <url> and <url>"},
        {"rtmp://user:pass@host/app", "<credentials>@host/app"},
        {"login bob:hunter2@server", "login <credentials>@server"},
    };
    for (const auto& c : cases) EXPECT_EQ(FFmpegRemuxer::sanitizeStderr(c.input), c.expected) << c.input;
    const std::string longText = std::string(9760, 'a') + std::string(240, 'z');
    EXPECT_EQ(FFmpegRemuxer::sanitizeStderr(longText), std::string(240, 'z'));
}

TEST(FFmpegRunnerTest, ReadsTheTimeWrittenFromTheLastProgressReport) {
    struct Case {
        std::string report;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"out_time_us=N/A\nprogress=continue\n", std::nullopt},
        {"out_time_us=1500000\nprogress=continue\nout_time_us=4000000\nprogress=end\n", 4.0},
        {"out_time_us=2500000\r\nprogress=end\r\n", 2.5},
        // The last report counts, also when it says nothing was written.
        {"out_time_us=3000000\nout_time_us=0\n", std::nullopt},
        {"out_time_us=-5\n", std::nullopt},
        {"out_time_us=12x\n", std::nullopt},
        {"xout_time_us=1000000\n", std::nullopt},
        // A tail kept from a longer report may start mid-line.
        {"_us=9\nout_time_us=7000000", 7.0},
    };
    for (const auto& c : cases) EXPECT_EQ(FFmpegRunner::progressOutputSeconds(c.report), c.seconds) << c.report;
}

TEST(RemuxerSubstituteTest, MissingFfmpegTouchesNothingAndRecordingJoinsBytes) {
    TempFolder root;
    try {
        MissingFFmpegRemuxer().remux({}, {}, root / "never", "x", {});
        FAIL();
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), "ffmpeg is not installed");
    }
    EXPECT_FALSE(fs::exists(root / "never"));

    writeFile(root / "a", "ab");
    writeFile(root / "b", "cd");
    const auto joined = RecordingRemuxer().remux({}, {root / "a", root / "missing", root / "b"}, root / "out", "J", {});
    EXPECT_EQ(testkit::readFile(joined), "abcd");
}

}  // namespace
}  // namespace tavro
