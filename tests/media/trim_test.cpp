/*
 * Checks trimming from the range typed by the user to the clip on disk. The first two tests cover
 * range validation and clip naming without any tool, and the fixture tests cut a generated
 * six-second film with real ffmpeg. Refusals are compared by their full message, and success by
 * file name and probed duration. The last two tests replace ffmpeg with a wrapper script that
 * records its process id, to prove that a refused or cancelled trim leaves no process and no
 * temporary file.
 */
#include "core/media/trim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/media/clip_naming.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "core/util/json_fields.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/process_table.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::folderEntries;
using testkit::TempFolder;

// Turns the outcome of validate() into text, so that one table can hold good and bad ranges alike.
// The error kind is checked here for every bad range.
std::string rangeError(TrimRange range) {
    try {
        range.validate();
        return "valid";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::badManifest);
        return error.message();
    }
}

TEST(TrimRangeTest, ValidatesStartAndLengthInWholeMilliseconds) {
    const std::string badStart = "Start time must be a valid non-negative number of seconds.";
    const std::string badEnd = "End time must be at least 0.1 seconds after the start time.";
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        TrimRange range;
        std::string expected;
    };
    // In doubles 0.3 - 0.2 is slightly less than 0.1, but in whole milliseconds it is 300 - 200 =
    // 100 and passes, while 0.09 s is 90 and fails. 1e20 s would overflow a 64-bit count of
    // milliseconds, so it must not be converted blindly. NaN makes every ordering comparison
    // false, so a bare "too short" test would let it through.
    const Case cases[] = {
        {{0, 0.1}, "valid"},
        {{-0.0, std::nullopt}, "valid"},
        {{0.2, 0.3}, "valid"},  // typed as a tenth: accepted despite binary rounding
        {{1e20, std::nullopt}, "valid"},
        {{0, 0.09}, badEnd},
        {{5, 5}, badEnd},
        {{5, 4}, badEnd},
        {{5, inf}, badEnd},
        {{5, nan}, badEnd},
        {{-0.5, std::nullopt}, badStart},
        {{-0.5, 3}, badStart},
        {{nan, 3}, badStart},
        {{inf, std::nullopt}, badStart},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeError(c.range), c.expected) << c.range.startSeconds;
    }
    // The raw value has to match in full: a shortened "fast" is unknown, not a guess at the
    // nearest case.
    EXPECT_EQ(fromRawValue<TrimAccuracy>("fastKeyframeCopy"), TrimAccuracy::fastKeyframeCopy);
    EXPECT_EQ(fromRawValue<TrimAccuracy>("fast"), std::nullopt);
    EXPECT_EQ(Json(TrimAccuracy::frameAccurate).dump(), "\"frameAccurate\"");
}

TEST(ClipNamingTest, LabelsAndStems) {
    struct Case {
        double seconds;
        const char* label;
    };
    // Tenths are cut off, not rounded: 75.25 gives 15.2s, and 59.999 stays 59.9s instead of
    // becoming 60 seconds. A tenth of zero is left out, as in 5.05. Hours appear only when there
    // are some and may exceed two digits: 3725 is 3600 + 120 + 5, so 1h02m05s.
    const Case labels[] = {{75.25, "1m15.2s"}, {90, "1m30s"}, {3725, "1h02m05s"}, {5.05, "0m05s"},
                           {59.999, "0m59.9s"}, {0.1, "0m00.1s"},   {0, "0m00s"},      {360000, "100h00m00s"}};
    for (const auto& c : labels) EXPECT_EQ(MediaEditor::formatClipTimestamp(c.seconds), c.label) << c.seconds;
    // An open end has no time to show, so the word "end" takes its place.
    EXPECT_EQ(MediaEditor::clipSuffix(3725, std::nullopt), " (Clip 1h02m05s-end)");

    EXPECT_EQ(MediaEditor::cappedStem(std::string(300, 'a'), 216), std::string(216, 'a'));
    // The fallback name applies to a stem that was cut and is blank. The next line shows that a
    // blank stem within the limit is returned as it is.
    EXPECT_EQ(MediaEditor::cappedStem(std::string(300, ' '), 216), "clip");
    EXPECT_EQ(MediaEditor::cappedStem("   ", 216), "   ");
    std::string kana;
    for (int i = 0; i < 100; ++i) kana += "\xE3\x81\x82";  // three bytes each
    // The limit counts bytes but must not split a character: 33 characters of three bytes make 99,
    // and a 34th would need 102.
    EXPECT_EQ(MediaEditor::cappedStem(kana, 100).size(), 99u);
}

// Each test gets its own folder and its own source film in it, so the clip names expected in one
// test cannot be taken by another.
class TrimMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto ffmpeg = testkit::findTool("ffmpeg");
        const auto probe = testkit::findTool("ffprobe");
        if (!ffmpeg || !probe) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ffmpegPath = *ffmpeg;
        ffprobePath = *probe;
        source = folder / "My Movie.mp4";
        // Ten frames per second with a keyframe every 10 frames puts a keyframe at each second,
        // which bounds how far a keyframe copy can miss its start.
        ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=64x64:rate=10", "-f", "lavfi", "-i",
                                        "sine=duration=6", "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-shortest",
                                        source.string()}));
    }

    // Gives the message of the EngineError that `call` throws, or "no error", which matches none
    // of the expected messages. An exception of another type passes through and fails the test.
    std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const EngineError& error) {
            return error.message();
        }
        return "no error";
    }

    fs::path ffmpegPath;
    fs::path ffprobePath;
    TempFolder folder;
    fs::path source;
};

TEST_F(TrimMediaTest, CutsInBothAccuraciesAndNamesClipsWithoutReplacing) {
    // Without an output folder the clip goes beside its source.
    const fs::path accurate = MediaEditor::trimMedia(ffmpegPath, source, std::nullopt, {1.5, 3.5},
                                                     TrimAccuracy::frameAccurate, ffprobePath);
    EXPECT_EQ(accurate, folder / "My Movie (Clip 0m01.5s-0m03.5s).mp4");
    auto probed = testkit::probeWithFfprobe(accurate);
    ASSERT_TRUE(probed);
    EXPECT_NEAR(probed->durationSeconds, 2.0, 0.15);
    EXPECT_EQ(probed->codecNames.front(), "h264");

    // Neither "clips" nor "nested" exists yet, so the trim has to create both.
    const fs::path fast = MediaEditor::trimMedia(ffmpegPath, source, folder / "clips" / "nested", {2, 4},
                                                 TrimAccuracy::fastKeyframeCopy, ffprobePath);
    EXPECT_EQ(fast, folder / "clips" / "nested" / "My Movie (Clip 0m02s-0m04s).mp4");
    probed = testkit::probeWithFfprobe(fast);
    ASSERT_TRUE(probed);
    // A copy starts at the keyframe at or before the start: at most one
    // keyframe interval (1 s here) longer.
    EXPECT_GE(probed->durationSeconds, 1.9);
    // Two seconds asked for, one keyframe interval, and a tenth of tolerance.
    EXPECT_LE(probed->durationSeconds, 3.1);

    // The same range once more, this time without ffprobe: the cut still works, and the taken name
    // gets a number instead of being overwritten.
    const fs::path again = MediaEditor::trimMedia(ffmpegPath, source, std::nullopt, {1.5, 3.5},
                                                  TrimAccuracy::frameAccurate, std::nullopt);
    EXPECT_EQ(again, folder / "My Movie (Clip 0m01.5s-0m03.5s) (2).mp4");

    for (const auto& name : folderEntries(folder.path())) EXPECT_NE(name.rfind(".tavro-", 0), 0u) << name;
}

TEST_F(TrimMediaTest, AnEndWithinTheRoundingOfTheDurationIsTheEndAndNamesTheClipByIt) {
    // The duration shown to a tenth of a second may lie up to half a tenth
    // past the real one; typed back as the end, it means the end of the file.
    const auto probed = testkit::probeWithFfprobe(source);
    ASSERT_TRUE(probed);
    // Rounding adds at most 0.05 s and the constant 0.04 s, so the end lies less than a tenth past
    // the real one. A duration of 6.0 gives 6.04.
    const double shown = std::round(probed->durationSeconds * 10) / 10 + 0.04;
    const fs::path clip = MediaEditor::trimMedia(ffmpegPath, source, std::nullopt, {4, shown},
                                                 TrimAccuracy::fastKeyframeCopy, ffprobePath);
    // The expected name is built from the probed duration, not from the typed end.
    EXPECT_EQ(clip.filename().string(),
              "My Movie (Clip 0m04s-" + MediaEditor::formatClipTimestamp(probed->durationSeconds) + ").mp4");
}

TEST_F(TrimMediaTest, RefusesAndLeavesNoFileBehind) {
    EXPECT_EQ(failure([&] {
                  MediaEditor::trimMedia(ffmpegPath, source, std::nullopt, {6.5, std::nullopt},
                                         TrimAccuracy::fastKeyframeCopy, ffprobePath);
              }),
              "Start time exceeds the media duration.");
    // The source lasts 6 s: an end past it would name a clip longer than it is.
    EXPECT_EQ(failure([&] {
                  MediaEditor::trimMedia(ffmpegPath, source, std::nullopt, {4, 9}, TrimAccuracy::fastKeyframeCopy,
                                         ffprobePath);
              }),
              "End time exceeds the media duration (0:06).");
    EXPECT_EQ(failure([&] {
                  MediaEditor::trimMedia(ffmpegPath, folder / "absent.mp4", std::nullopt, {0, 1},
                                         TrimAccuracy::fastKeyframeCopy, ffprobePath);
              }),
              "The selected media file could not be opened.");
    // The length is 50 ms, so trimMedia has to apply the range check itself; callers need not
    // validate first.
    EXPECT_EQ(failure([&] {
                  MediaEditor::trimMedia(ffmpegPath, source, std::nullopt, {1, 1.05}, TrimAccuracy::fastKeyframeCopy,
                                         ffprobePath);
              }),
              "End time must be at least 0.1 seconds after the start time.");

    // Playlists posing as media files would pull other files into the clip.
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=64x64:rate=10", "-f", "hls",
                                    "-hls_time", "1", "-hls_list_size", "0", (folder / "list.m3u8").string()}));
    // The name says mp4 while the content is a playlist, so the refusal has to rest on the
    // content.
    fs::copy_file(folder / "list.m3u8", folder / "hls.mp4");
    // The entry names a piece that the ffmpeg run above has just written, so the list could really
    // be opened.
    testkit::writeFile(folder / "concat.mp4", "ffconcat version 1.0\nfile 'list0.ts'\n");
    for (const char* name : {"hls.mp4", "concat.mp4"}) {
        EXPECT_EQ(failure([&] {
                      MediaEditor::trimMedia(ffmpegPath, folder / name, std::nullopt, {0, 1},
                                             TrimAccuracy::fastKeyframeCopy, ffprobePath);
                  }),
                  "The selected file is a playlist, not a media file.")
            << name;
    }
    // No refusal may leave a finished clip or a temporary file.
    for (const auto& name : folderEntries(folder.path())) {
        EXPECT_EQ(name.find("Clip"), std::string::npos) << name;
        EXPECT_NE(name.rfind(".tavro-", 0), 0u) << name;
    }
}

// In the script $$ is the shell's own process id, and exec keeps it, so the recorded id is that of
// the running sleep.
TEST_F(TrimMediaTest, AKeyframeCopyThatTheProbeRefusesIsStoppedWhileItRuns) {
    // The copy starts while ffprobe reads the source; an ffmpeg that would
    // run for a minute shows that a refusal stops it rather than waits.
    const fs::path wrapper = testkit::writeShellScript(
        folder / "ffmpeg-wrapper", "echo $$ > '" + (folder / "pid").string() + "'\nexec sleep 60");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] {
                  MediaEditor::trimMedia(wrapper, source, std::nullopt, {6.5, std::nullopt},
                                         TrimAccuracy::fastKeyframeCopy, ffprobePath);
              }),
              "Start time exceeds the media duration.");
    // The limit is below the 60 s sleep, so waiting for the copy to end would fail here, while a
    // slow machine still has ample time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
    // No pid: the refusal came before the copy had started.
    if (fs::exists(folder / "pid")) {
        const std::string pid = testkit::readFile(folder / "pid");
        // The shell creates the file before it writes to it, so a copy stopped in between leaves
        // it empty, and std::stol would throw on that.
        if (!pid.empty()) {
            EXPECT_FALSE(testkit::processIsRunning(static_cast<pid_t>(std::stol(pid))));
        }
    }
    // Stopping the child is not enough: it must also be waited for, or it would remain as a
    // zombie.
    EXPECT_TRUE(testkit::zombieChildren().empty());
    for (const auto& name : folderEntries(folder.path())) EXPECT_NE(name.rfind(".tavro-", 0), 0u) << name;
}

TEST_F(TrimMediaTest, CancellingALongReEncodeLeavesNoProcessAndNoTemporaryFile) {
    const fs::path longSource = folder / "long.mkv";
    // Two minutes of video make the re-encode long enough to be still running when the stop
    // arrives.
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=120:size=320x240:rate=25", "-c:v", "mpeg4",
                                    "-q:v", "10", longSource.string()}));
    // A wrapper that records ffmpeg's process id, then becomes ffmpeg.
    const fs::path wrapper = testkit::writeShellScript(
        folder / "ffmpeg-wrapper", "echo $$ > '" + (folder / "pid").string() + "'\nexec '" + ffmpegPath.string() + "' \"$@\"");
    std::stop_source stop;
    // trimMedia blocks this thread, so the stop has to come from another. It waits for the process
    // id first, so that the cancellation meets a started ffmpeg, and the short sleep gives the
    // encode time to get under way.
    std::jthread canceller([&] {
        const auto pid = testkit::waitForPidFile(folder / "pid");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Requested whatever the wait returned, so a missing process id does not let the trim run
        // on uncancelled.
        stop.request_stop();
        (void)pid;
    });
    try {
        // From 0 with an open end, so the whole film is encoded. The probe is left out.
        MediaEditor::trimMedia(wrapper, longSource, folder / "out", {0, std::nullopt}, TrimAccuracy::frameAccurate,
                               std::nullopt, stop.get_token());
        FAIL() << "expected cancellation";
    } catch (const CancellationError&) {
    }
    canceller.join();
    const auto pid = testkit::waitForPidFile(folder / "pid");
    // Without this check the test could pass although ffmpeg had never started.
    ASSERT_TRUE(pid);
    EXPECT_FALSE(testkit::processIsRunning(*pid));
    EXPECT_TRUE(testkit::zombieChildren().empty());
    // The output folder itself may stay, but neither a partial clip nor a temporary may be in it.
    EXPECT_TRUE(folderEntries(folder / "out").empty());
}

}  // namespace
}  // namespace tavro
