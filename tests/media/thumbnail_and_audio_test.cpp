/*
 * Runs thumbnail extraction and audio export against real ffmpeg, and against small shell scripts
 * where a certain bad result is needed. The scripts make it possible to count runs and to produce
 * output that is too small or empty. After each kind of outcome the folder is listed, since a
 * leftover temporary or a lost source would show there and not in the returned value. Both suites
 * share one fixture, which finds the tools and owns the folder.
 */
#include <gtest/gtest.h>

#include "core/media/audio_export.h"
#include "core/media/thumbnail_extraction.h"
#include "core/model/engine_error.h"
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

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder.
class MediaThumbnailTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto ffmpeg = testkit::findTool("ffmpeg");
        // A skip in SetUp keeps the test body from running, so the bodies can use ffmpegPath
        // without checking it.
        if (!ffmpeg || !testkit::findTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ffmpegPath = *ffmpeg;
    }
    fs::path ffmpegPath;
    TempFolder folder;
};

TEST_F(MediaThumbnailTest, WritesAScaledFrameAndFallsBackToTheFirstFrame) {
    // The extension is in capitals on purpose: it must not keep the file from being taken as a
    // video.
    ASSERT_TRUE(testkit::makeTestMedia(folder / "talk.MKV", 2));
    // A generous limit: this checks the picture, and a loaded machine must not turn it into a time-out.
    const auto thumb = MediaThumbnail::extractThumbnail(ffmpegPath, folder / "talk.MKV", folder / "talk.jpg", 300);
    ASSERT_EQ(thumb, folder / "talk.jpg");
    EXPECT_TRUE(MediaThumbnail::isValidThumbnail(*thumb));
    const auto probed = testkit::probeWithFfprobe(*thumb);
    ASSERT_TRUE(probed);

    // Shorter than a second: nothing at 1 s, so the frame at 0 s.
    ASSERT_TRUE(testkit::makeTestMedia(folder / "short.mp4", 0.5));
    EXPECT_EQ(MediaThumbnail::extractThumbnail(ffmpegPath, folder / "short.mp4", folder / "short.jpg", 300),
              folder / "short.jpg");

    // A name with a leading dot would be a temporary left behind by one of the two extractions.
    for (const auto& name : folderEntries(folder.path())) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(MediaThumbnailTest, GivesNothingWithoutTouchingAnything) {
    const fs::path log = folder / "runs.log";
    // The script stands in for ffmpeg: it succeeds but leaves only three bytes as the picture, and
    // its runs can be read back from the log.
    const fs::path fake = testkit::writeFakeFfmpeg(folder / "ffmpeg", log, "printf 'abc' > \"$last\"");
    testkit::writeFile(folder / "song.mp3", "x");
    testkit::writeFile(folder / "clip.mp4", "x");
    // A link to nothing still occupies its name, although an existence check that follows links
    // would report the name as free.
    fs::create_symlink(folder / "nowhere", folder / "dangling.jpg");

    // Both inputs hold the same single byte, so it is the name song.mp3 that rules out the first
    // call and the occupied output name that rules out the second. The empty log shows that both
    // were refused before ffmpeg was started.
    EXPECT_EQ(MediaThumbnail::extractThumbnail(fake, folder / "song.mp3", folder / "a.jpg", 10), std::nullopt);
    EXPECT_EQ(MediaThumbnail::extractThumbnail(fake, folder / "clip.mp4", folder / "dangling.jpg", 10), std::nullopt);
    EXPECT_TRUE(testkit::readFakeRuns(log).empty());
    // Both offsets give a three-byte "picture": too small to count.
    EXPECT_EQ(MediaThumbnail::extractThumbnail(fake, folder / "clip.mp4", folder / "b.jpg", 10), std::nullopt);
    // One run for the frame at 1 s and one for the fallback at 0 s.
    EXPECT_EQ(testkit::readFakeRuns(log).size(), 2u);
    // b.jpg is absent because the rejected picture was not kept, and the dangling link is still
    // there.
    EXPECT_EQ(folderEntries(folder.path()),
              (std::set<std::string>{"clip.mp4", "dangling.jpg", "ffmpeg", "runs.log", "song.mp3"}));

    // Both files begin with the JPEG marker bytes, so only the length differs: three bytes are too
    // few and four are enough.
    testkit::writeFile(folder / "three.jpg", "\xFF\xD8\xFF");
    testkit::writeFile(folder / "four.jpg", "\xFF\xD8\xFF\xE0");
    EXPECT_FALSE(MediaThumbnail::isValidThumbnail(folder / "three.jpg"));
    EXPECT_TRUE(MediaThumbnail::isValidThumbnail(folder / "four.jpg"));
}

class AudioExportTest : public MediaThumbnailTest {};

TEST_F(AudioExportTest, ExportsToM4aAndMp3BesideTheSourceWithoutReplacing) {
    ASSERT_TRUE(testkit::makeTestMedia(folder / "clip.mp4", 2));
    // With clip.mp3 and clip (2).mp3 both taken, the export has to move on to clip (3).mp3.
    testkit::writeFile(folder / "clip.mp3", "older");
    testkit::writeFile(folder / "clip (2).mp3", "older");
    const fs::path mp3 = AudioExport::exportAudio(ffmpegPath, folder / "clip.mp4", MediaOutput::Audio::mp3);
    EXPECT_EQ(mp3, folder / "clip (3).mp3");
    auto probed = testkit::probeWithFfprobe(mp3);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecNames, (std::vector<std::string>{"mp3"}));
    EXPECT_NEAR(probed->durationSeconds, 2.0, 0.2);
    // A successful export consumes its source, while the older file with the wanted name keeps its
    // content.
    EXPECT_FALSE(fs::exists(folder / "clip.mp4"));
    EXPECT_EQ(testkit::readFile(folder / "clip.mp3"), "older");

    ASSERT_TRUE(testkit::makeTestMedia(folder / "talk.mkv", 2));
    const fs::path m4a = AudioExport::exportAudio(ffmpegPath, folder / "talk.mkv", MediaOutput::Audio::m4a);
    EXPECT_EQ(m4a, folder / "talk.m4a");
    probed = testkit::probeWithFfprobe(m4a);
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->codecNames, (std::vector<std::string>{"aac"}));

    // Already an m4a: converted in place.
    const fs::path same = AudioExport::exportAudio(ffmpegPath, m4a, MediaOutput::Audio::m4a);
    // Here source and result share one path, so the name does not count as taken and no numbered
    // copy appears.
    EXPECT_EQ(same, m4a);
    EXPECT_TRUE(testkit::probeWithFfprobe(same));
    for (const auto& name : folderEntries(folder.path())) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(AudioExportTest, ASourceWithoutAudioFailsAndStays) {
    // The clip has a picture but no sound, so ffmpeg has nothing to export and ends with an error.
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10",
                                    (folder / "silent.mp4").string()}));
    try {
        AudioExport::exportAudio(ffmpegPath, folder / "silent.mp4", MediaOutput::Audio::original);
        FAIL() << "expected failure";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::remux);
        // Only the start is compared, because the exit code and text that follow belong to ffmpeg.
        EXPECT_EQ(error.message().rfind("ffmpeg exit ", 0), 0u);
    }
    EXPECT_EQ(folderEntries(folder.path()), (std::set<std::string>{"silent.mp4"}));

    // The loop leaves the last argument, the output path, in $last, and the redirection creates it
    // empty. The script exits with 0, so the failure has to be found by looking at the output, not
    // at the exit code.
    const fs::path empty = testkit::writeShellScript(folder / "empty-ffmpeg", "for a; do last=$a; done; : > \"$last\"");
    testkit::writeFile(folder / "x.mp4", "x");
    try {
        AudioExport::exportAudio(empty, folder / "x.mp4", MediaOutput::Audio::mp3);
        FAIL() << "expected failure";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), "Audio conversion produced no output.");
    }
    // Both failed exports left their sources in place and no partial output.
    EXPECT_EQ(folderEntries(folder.path()), (std::set<std::string>{"empty-ffmpeg", "silent.mp4", "x.mp4"}));
}

}  // namespace
}  // namespace tavro
