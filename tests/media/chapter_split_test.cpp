/*
 * Tests how chapter titles and typed names become file and folder names, and how a media file is
 * split into one file per chapter. The naming tests are mostly plain string checks. The split
 * tests need real ffmpeg and ffprobe: the fixture builds a short clip with three chapters in a
 * temp folder, the tests split it, and then they look at the files left on disk. They also check
 * that a refused or failed split leaves nothing of its own behind.
 */
#include "core/media/chapter_split.h"

#include <gtest/gtest.h>

#include "core/media/chapter_naming.h"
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

TEST(ChapterNamingTest, SanitisesTitlesIntoOneSafeComponent) {
    struct Case {
        std::string title;
        std::string expected;
    };
    // Separators become dashes, control characters become spaces, runs of dots shrink to one, and
    // leading dots and spaces go. So "../../etc/passwd" turns into "..-..-etc-passwd", then
    // ".-.-etc-passwd", then "-.-etc-passwd". A title with nothing left falls back to its number,
    // the index 3 plus one. The literal "a\x01" "b" is in two pieces because b is a hex digit and
    // would otherwise join the escape.
    const Case cases[] = {
        {"Intro", "Intro"},
        {"Part 1/2", "Part 1-2"},
        {"A:B\\C", "A-B-C"},
        {"..hidden..name", "hidden.name"},
        {". . .x", "x"},
        {"../../etc/passwd", "-.-etc-passwd"},
        {"\t\n\r", "Chapter 4"},
        {"", "Chapter 4"},
        {"a\x01" "b", "a b"},
        {std::string(100, 'x'), std::string(80, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaEditor::sanitizeChapterTitle(c.title, 3), c.expected) << c.title;

    // Long multi-byte characters stay within a file name's length.
    std::string emoji;
    for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, skin tone: 8 bytes
    const std::string capped = MediaEditor::sanitizeChapterTitle(emoji, 0);
    EXPECT_LE(capped.size(), MediaEditor::ChapterNaming::longestTitleBytes);
    // A multiple of 8 means the cut fell between whole emoji: no character is broken, and no thumb
    // is parted from its skin tone.
    EXPECT_EQ(capped.size() % 8, 0u);
}

TEST(ChapterNamingTest, TypedNamesNumbersAndFolders) {
    // Both kinds of slash separate folders and the last part is kept. When that part is empty,
    // only dots and spaces, or holds a control character, the fallback is used; colons stay,
    // unlike in chapter titles.
    EXPECT_EQ(MediaEditor::sanitizedIntentFilename("a/b\\c.mp4", "fb"), "c.mp4");
    EXPECT_EQ(MediaEditor::sanitizedIntentFilename(" .. ", "fb"), "fb");
    EXPECT_EQ(MediaEditor::sanitizedIntentFilename("bell\x07", "fb"), "fb");
    EXPECT_EQ(MediaEditor::sanitizedIntentFilename("a:b:c", "fb"), "a:b:c");
    EXPECT_EQ(MediaEditor::sanitizedIntentFilename("///", "fb"), "fb");

    // The number is padded to the width of the total but to at least two digits, so files sort in
    // chapter order: 1 of 9 is "01", 7 of 120 is "007".
    EXPECT_EQ(MediaEditor::chapterNumber(1, 9), "01");
    EXPECT_EQ(MediaEditor::chapterNumber(7, 120), "007");
    EXPECT_EQ(MediaEditor::chapterNumber(120, 120), "120");

    TempFolder folder;
    fs::create_directory(folder / "X");
    testkit::writeFile(folder / "X (2)", "a plain file counts");
    // "X" is taken by a folder and "X (2)" by a file, so the first free name is "X (3)".
    EXPECT_EQ(MediaEditor::uniqueDirectoryURL(folder.path(), "X"), folder / "X (3)");
    EXPECT_EQ(MediaEditor::defaultChaptersDirectoryName("Talk"), "Talk - Chapters");
    // The title is cut, not the suffix: 229 letters plus the 11 bytes of " - Chapters" make 240.
    EXPECT_EQ(MediaEditor::defaultChaptersDirectoryName(std::string(300, 'a')), std::string(229, 'a') + " - Chapters");
}

class ChapterSplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto ffmpeg = testkit::findTool("ffmpeg");
        const auto probe = testkit::findTool("ffprobe");
        // A skip in SetUp also skips the test body, so the tests below can rely on both tool paths
        // being set.
        if (!ffmpeg || !probe) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ffmpegPath = *ffmpeg;
        ffprobePath = *probe;
        ASSERT_TRUE(testkit::makeTestMedia(folder / "plain.mp4", 3));
        // Times are in milliseconds, so the chapters are one second each. The second title holds a
        // slash and the third chapter has no title, to bring the naming rules into the split.
        testkit::writeFile(folder / "meta.txt",
                                ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Part 1/2\n"
                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\n");
        // Metadata and chapters come from the second input, the text file, while the streams are
        // copied without encoding them again.
        ASSERT_TRUE(testkit::runFfmpeg({"-i", (folder / "plain.mp4").string(), "-i", (folder / "meta.txt").string(),
                                        "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", source.string()}));
    }

    // Gives the message of the EngineError thrown by the call. A call that does not throw yields
    // "no error", which then shows up as a mismatch; other exceptions pass through and fail the
    // test.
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
    // Its initialiser uses folder, so it must be declared after it.
    fs::path source = folder / "Talk.mp4";
};

TEST_F(ChapterSplitTest, SplitsThreeChaptersIntoTheirOwnFolder) {
    // The default folder name is already taken, which forces the split to choose "Talk - Chapters
    // (2)".
    fs::create_directory(folder / "Talk - Chapters");
    const ChapterSplitResult result = MediaEditor::splitByChapters(ffmpegPath, source, std::nullopt, std::nullopt,
                                                                   TrimAccuracy::frameAccurate, ffprobePath);
    const fs::path expectedFolder = folder / "Talk - Chapters (2)";
    EXPECT_EQ(result.outputDirectory, expectedFolder);
    EXPECT_EQ(result.files, (std::vector<fs::path>{expectedFolder / "01 - Intro.mp4", expectedFolder / "02 - Part 1-2.mp4",
                                                   expectedFolder / "03 - Chapter 3.mp4"}));
    for (const auto& file : result.files) {
        const auto probed = testkit::probeWithFfprobe(file);
        ASSERT_TRUE(probed) << file;
        EXPECT_NEAR(probed->durationSeconds, 1.0, 0.15) << file;
        // The pieces must not carry the chapter list of the source along.
        EXPECT_EQ(probed->chapterCount, 0);
    }
    EXPECT_EQ(folderEntries(expectedFolder).size(), 3u);
}

TEST_F(ChapterSplitTest, RefusalsComeBeforeAnyFolder) {
    const auto before = folderEntries(folder.path());
    // Three reasons to refuse: a single chapter, no ffprobe while the chapters have to be read
    // from the file, and a second chapter of only 0.05 seconds (2 to 2.05). In the last case the
    // first chapter is fine, so the whole list has to be checked before work begins.
    EXPECT_EQ(failure([&] {
                  MediaEditor::splitByChapters(ffmpegPath, source, std::nullopt,
                                               std::vector<MediaChapter>{{0, "only", 0, 3}},
                                               TrimAccuracy::fastKeyframeCopy, ffprobePath);
              }),
              "This file does not contain multiple chapters to split.");
    EXPECT_EQ(failure([&] {
                  MediaEditor::splitByChapters(ffmpegPath, source, std::nullopt, std::nullopt,
                                               TrimAccuracy::fastKeyframeCopy, std::nullopt);
              }),
              "ffprobe is required to inspect media chapters.");
    EXPECT_EQ(failure([&] {
                  MediaEditor::splitByChapters(ffmpegPath, source, std::nullopt,
                                               std::vector<MediaChapter>{{0, "a", 0, 1}, {1, "b", 2, 2.05}},
                                               TrimAccuracy::fastKeyframeCopy, ffprobePath);
              }),
              "End time must be at least 0.1 seconds after the start time.");
    EXPECT_EQ(folderEntries(folder.path()), before);
}

TEST_F(ChapterSplitTest, AFailedChapterRollsBackTheSplit) {
    // ffmpeg that fails on the third chapter (its start is 2.000).
    const fs::path flaky = testkit::writeShellScript(
        folder / "flaky-ffmpeg",
        "case \"$*\" in *2.000*) echo 'disk trouble' >&2; exit 1;; esac\nexec '" + ffmpegPath.string() + "' \"$@\"");
    const std::vector<MediaChapter> chapters = {{0, "a", 0, 1}, {1, "b", 1, 2}, {2, "c", 2, 3}};
    EXPECT_EQ(failure([&] {
                  MediaEditor::splitByChapters(flaky, source, std::nullopt, chapters, TrimAccuracy::fastKeyframeCopy,
                                               ffprobePath);
              }),
              "ffmpeg exit 1: disk trouble");
    // The split made this folder itself, so the rollback must remove it as well as the files in
    // it.
    EXPECT_FALSE(fs::exists(folder / "Talk - Chapters"));

    // A folder the caller named stays, without the chapter files of this split.
    fs::create_directory(folder / "mine");
    testkit::writeFile(folder / "mine" / "other.txt", "x");
    EXPECT_EQ(failure([&] {
                  MediaEditor::splitByChapters(flaky, source, folder / "mine", chapters, TrimAccuracy::fastKeyframeCopy,
                                               ffprobePath);
              }),
              "ffmpeg exit 1: disk trouble");
    // The file that was there before survives, so the rollback may remove only what this split
    // wrote.
    EXPECT_EQ(folderEntries(folder / "mine"), (std::set<std::string>{"other.txt"}));
}

}  // namespace
}  // namespace tavro
