/*
 * Checks segment export from the choice of extension, through the ffmpeg arguments, to complete
 * runs of MediaEditor::exportSegment. The first two parts compare returned values with expected
 * ones and start no process. The run tests put a shell script in ffmpeg's place that logs each
 * call, so attempts can be counted and their arguments read back. They compare the output folder
 * with an exact set of names, which makes any leftover temporary file show.
 */
#include "core/media/segment_export.h"

#include <gtest/gtest.h>

#include "core/model/engine_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using MediaEditor::VideoEncoder;
using testkit::folderEntries;
using testkit::TempFolder;
using testkit::readFakeRuns;
using testkit::writeFakeFfmpeg;
using Args = std::vector<std::string>;

// The three flags stand for video, audio and a cover picture, in that order.
const MediaStreamSummary videoAndAudio{10.0, true, true, false};

TEST(SegmentExportTest, ChoosesTheOutputExtension) {
    struct Case {
        const char* input;
        std::optional<MediaStreamSummary> summary;
        TrimAccuracy accuracy;
        const char* expected;
    };
    const MediaStreamSummary coverOnly{10.0, false, true, true};
    // A fast copy keeps the input's extension if it has one. An accurate export encodes anew, so
    // an extension such as avi or flac turns into mp4 or m4a, while mkv and mp3 stay. A file with
    // sound and only a cover picture counts as audio: "a.mp4" becomes m4a. Without a summary the
    // extension has to tell sound from video.
    const Case cases[] = {
        {"a.webm", std::nullopt, TrimAccuracy::fastKeyframeCopy, "webm"},
        {"a", std::nullopt, TrimAccuracy::fastKeyframeCopy, "mp4"},
        {"a", coverOnly, TrimAccuracy::fastKeyframeCopy, "m4a"},
        {"a.MKV", videoAndAudio, TrimAccuracy::frameAccurate, "mkv"},
        {"a.avi", videoAndAudio, TrimAccuracy::frameAccurate, "mp4"},
        {"a.flac", std::nullopt, TrimAccuracy::frameAccurate, "m4a"},
        {"a.mp3", std::nullopt, TrimAccuracy::frameAccurate, "mp3"},
        {"a.mp4", coverOnly, TrimAccuracy::frameAccurate, "m4a"},
        {"a.mp3", coverOnly, TrimAccuracy::fastKeyframeCopy, "mp3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaEditor::resolvedOutputExtension(c.input, c.summary, c.accuracy), c.expected) << c.input;
    }
}

TEST(SegmentExportTest, BuildsCommandLinesForEachAccuracy) {
    const fs::path in = "/m/in.webm";
    const fs::path out = "/m/.t.webm";
    const std::string input = "file:/m/in.webm";
    const Args copyGroup = {"-map_chapters", "-1", "-c", "copy", "-avoid_negative_ts", "make_zero"};

    // ffmpeg is given a length and not an end: 20.0 - 12.5 = 7.500. The seek stands before the
    // input, where a copy starts from a keyframe.
    Args expected = {"-nostdin", "-y", "-ss", "12.500", "-i", input, "-t", "7.500"};
    expected.insert(expected.end(), copyGroup.begin(), copyGroup.end());
    expected.push_back(out.string());
    EXPECT_EQ(MediaEditor::segmentExportArguments(in, out, "webm", std::nullopt, {12.5, 20.0},
                                                  TrimAccuracy::fastKeyframeCopy, VideoEncoder::preferred),
              expected);

    const Args fromZero = MediaEditor::segmentExportArguments("/m/in.mp4", "/m/.t.mp4", "mp4", std::nullopt,
                                                              {0, std::nullopt}, TrimAccuracy::fastKeyframeCopy,
                                                              VideoEncoder::preferred);
    EXPECT_EQ(Args(fromZero.begin(), fromZero.begin() + 4), (Args{"-nostdin", "-y", "-ss", "0.000"}));
    // The last argument is the output path, so the two before it are compared. An mp4 gets its
    // index moved to the front; the webm above gets no such option.
    EXPECT_EQ(Args(fromZero.end() - 3, fromZero.end() - 1), (Args{"-movflags", "+faststart"}));

    const Args x264 = {"-c:v", "libx264", "-preset", "fast", "-crf", "18", "-pix_fmt", "yuv420p"};
    // The start of 10 is split in two: a quick jump to 7.000 before the input, then 3.000 seconds
    // decoded and dropped to reach the exact frame. The length is 15 - 10 = 5.000.
    Args accurate = {"-nostdin", "-y", "-ss", "7.000", "-i", "file:/m/in.mkv", "-ss", "3.000", "-t", "5.000",
                     "-map_chapters", "-1", "-map", "0:v:0", "-map", "0:a:0?", "-c:a", "aac", "-b:a", "192k"};
    accurate.insert(accurate.end(), x264.begin(), x264.end());
    accurate.push_back("/m/.t.mkv");
    EXPECT_EQ(MediaEditor::segmentExportArguments("/m/in.mkv", "/m/.t.mkv", "mkv", std::nullopt, {10, 15},
                                                  TrimAccuracy::frameAccurate, VideoEncoder::preferred),
              accurate);

    // A start of 2.5 leaves no room for the three seconds of lead, so there is no jump and the
    // whole offset follows the input.
    const Args early = MediaEditor::segmentExportArguments("/m/in.avi", "/m/.t.mp4", "mp4",
                                                           MediaStreamSummary{10.0, true, false, false}, {2.5, std::nullopt},
                                                           TrimAccuracy::frameAccurate, VideoEncoder::fallback);
    EXPECT_EQ(Args(early.begin(), early.begin() + 6), (Args{"-nostdin", "-y", "-i", "file:/m/in.avi", "-ss", "2.500"}));
    // The summary says there is no sound, so audio is switched off instead of mapped.
    EXPECT_NE(std::find(early.begin(), early.end(), "-an"), early.end());
    EXPECT_NE(std::find(early.begin(), early.end(), "mpeg4"), early.end());
    EXPECT_EQ(early[early.size() - 3], "-movflags");

    const Args audio = MediaEditor::segmentExportArguments("/m/in.flac", "/m/.t.m4a", "m4a", std::nullopt, {0, 1},
                                                           TrimAccuracy::frameAccurate, VideoEncoder::preferred);
    // Starting at 0 there is nothing to skip, so no seek appears at all, and -vn keeps a cover
    // picture out of the sound file.
    EXPECT_EQ(audio, (Args{"-nostdin", "-y", "-i", "file:/m/in.flac", "-t", "1.000", "-map_chapters", "-1", "-map",
                           "0:a:0", "-vn", "-c:a", "aac", "-b:a", "256k", "/m/.t.m4a"}));
}

class SegmentExportRunTest : public ::testing::Test {
protected:
    // `ffprobeAnswer`, when given, is what a stand-in ffprobe prints about
    // the result.
    std::string exportWith(const std::string& body, TrimAccuracy accuracy, std::stop_token token = {},
                           const std::optional<std::string>& ffprobeAnswer = std::nullopt) {
        const fs::path fake = writeFakeFfmpeg(folder / "ffmpeg", log, body);
        std::optional<fs::path> ffprobe;
        if (ffprobeAnswer)
            ffprobe = testkit::writeShellScript(folder / "ffprobe", "printf '%s' '" + *ffprobeAnswer + "'");
        // A neighbour that must survive each export; it also shows that cleaning up does not empty
        // the folder.
        testkit::writeFile(folder / "out" / "keep", "");
        try {
            MediaEditor::exportSegment(fake, folder / "in.mp4", folder / "out" / "clip.mp4", "mp4", std::nullopt,
                                       {1, 2}, accuracy, ffprobe, token);
            return "ok";
        } catch (const EngineError& error) {
            return error.message();
        }
    }

    void SetUp() override { fs::create_directories(folder / "out"); }

    TempFolder folder;
    fs::path log = folder / "runs.log";
};

TEST_F(SegmentExportRunTest, FallsBackToAnotherEncoderOnlyWhenTheEncoderIsMissing) {
    // The script fails whenever libx264 is among its arguments, with the words ffmpeg uses for a
    // missing encoder. The second attempt names mpeg4 instead and so gets through to write the
    // clip.
    const std::string body =
        "case \"$*\" in *libx264*) echo \"Unknown encoder 'libx264'\" >&2; exit 1;; esac\nprintf clip > \"$last\"";
    EXPECT_EQ(exportWith(body, TrimAccuracy::frameAccurate), "ok");
    const auto runs = readFakeRuns(log);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(std::find(runs[1].begin(), runs[1].end(), "mpeg4"), runs[1].end());
    EXPECT_EQ(testkit::readFile(folder / "out" / "clip.mp4"), "clip");
    EXPECT_EQ(folderEntries(folder / "out"), (std::set<std::string>{"clip.mp4", "keep"}));
}

TEST_F(SegmentExportRunTest, OtherFailuresAndCopiesGetOneAttemptAndLeaveNothing) {
    struct Case {
        std::string body;
        TrimAccuracy accuracy;
        std::string message;
        std::optional<std::string> ffprobeAnswer = std::nullopt;
    };
    // The second case reports a missing encoder during a copy, where no other encoder could help,
    // so there is no retry and the partial "x" has to be removed. An empty file and no file at all
    // lead to the same sentence. In the last case the file has bytes, but ffprobe knows no
    // duration for it.
    const Case cases[] = {
        {"echo 'in.mp4: No such file or directory' >&2; exit 1", TrimAccuracy::frameAccurate,
         "ffmpeg exit 1: in.mp4: No such file or directory"},
        {"echo \"Unknown encoder 'libx264'\" >&2; printf x > \"$last\"; exit 1", TrimAccuracy::fastKeyframeCopy,
         "ffmpeg exit 1: Unknown encoder 'libx264'"},
        {": > \"$last\"", TrimAccuracy::fastKeyframeCopy, "Trimming produced an empty output file."},
        {"exit 0", TrimAccuracy::fastKeyframeCopy, "Trimming produced an empty output file."},
        {"printf clip > \"$last\"", TrimAccuracy::fastKeyframeCopy,
         "Trimmed output did not contain playable media duration.",
         R"({"streams":[{"codec_type":"video"}],"format":{"duration":"N/A"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // The cases share one log, so it is removed to make the count of one run hold for this
        // case alone.
        fs::remove(log);
        EXPECT_EQ(exportWith(c.body, c.accuracy, {}, c.ffprobeAnswer), c.message);
        EXPECT_EQ(readFakeRuns(log).size(), 1u);
        EXPECT_EQ(folderEntries(folder / "out"), (std::set<std::string>{"keep"}));
    }
}

TEST_F(SegmentExportRunTest, ACheckedCopyIsProvedByFfmpegsOwnReportInOneRun) {
    // No second tool reads the clip back: the stand-in ffprobe would fail
    // the export if it were asked.
    const std::string body =
        "printf 'out_time_us=N/A\\nprogress=continue\\nout_time_us=1000000\\nprogress=end\\n'; "
        "printf clip > \"$last\"";
    EXPECT_EQ(exportWith(body, TrimAccuracy::fastKeyframeCopy, {}, R"({"format":{"duration":"N/A"}})"), "ok");
    const auto runs = readFakeRuns(log);
    ASSERT_EQ(runs.size(), 1u);
    // The progress options come right after the general ones and send the report to standard
    // output, where the export can read it.
    const Args head(runs[0].begin(), runs[0].begin() + 5);
    EXPECT_EQ(head, (Args{"-nostdin", "-y", "-progress", "pipe:1", "-nostats"}));
    EXPECT_EQ(folderEntries(folder / "out"), (std::set<std::string>{"clip.mp4", "keep"}));
}

TEST_F(SegmentExportRunTest, ATakenDestinationIsNeverReplaced) {
    testkit::writeFile(folder / "out" / "clip.mp4", "earlier");
    const fs::path fake = writeFakeFfmpeg(folder / "ffmpeg", log, "printf clip > \"$last\"");
    // Called directly, because exportWith would add its "keep" file and turns only an EngineError
    // into a string, while a taken name is reported as a filesystem_error.
    EXPECT_THROW(MediaEditor::exportSegment(fake, folder / "in.mp4", folder / "out" / "clip.mp4", "mp4", std::nullopt,
                                            {1, 2}, TrimAccuracy::fastKeyframeCopy, std::nullopt, {}),
                 std::filesystem::filesystem_error);
    EXPECT_EQ(testkit::readFile(folder / "out" / "clip.mp4"), "earlier");
    // The refused clip must not stay behind under a temporary name either.
    EXPECT_EQ(folderEntries(folder / "out"), (std::set<std::string>{"clip.mp4"}));
}

}  // namespace
}  // namespace tavro
