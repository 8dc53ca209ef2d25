/*
 * Splits fixture media into one file per chapter and checks the returned paths, the folders on
 * disk and the sentence a failure gives. Input comes as a path, whose chapters land in a folder
 * beside it, or as a byte stream, whose chapters land under tools.defaultOutput with nothing left
 * in tools.temporaryRoot. Steps within a test share those folders and tools, so an earlier split
 * or a reset tool decides what later steps see, and their order matters.
 */
#include "app/shortcuts/split_media_chapters_intent.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "app/shortcuts/tavro_shortcut_error.h"
#include "tests/app/shortcut_media_test_support.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

class SplitMediaChaptersIntentTest : public testkit::ShortcutIntentTest<SplitMediaChaptersIntent> {};

TEST_F(SplitMediaChaptersIntentTest, WritesThreeChaptersIntoANewFolderBesideTheFile) {
    const fs::path input = testkit::ShortcutMedia::copyInto(media->chaptered(), root / "in", "Talk.mp4");
    const auto files = SplitMediaChaptersIntent{ShortcutFile::atLocation(input), true}.perform(tools);
    // Fatal, because the indexing below would read past the end of a shorter result.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].filename(), "01 - Intro.mp4");
    EXPECT_EQ(files[1].filename(), "02 - Middle.mp4");
    EXPECT_EQ(files[2].filename(), "03 - End.mp4");
    for (const auto& file : files) {
        EXPECT_EQ(file.parent_path(), root / "in" / "Talk - Chapters");
        // Each piece must last 1.8 to 2.2 seconds, so a copy of the whole talk under a chapter's
        // name would fail.
        EXPECT_NEAR(testkit::probedDuration(file), 2.0, 0.2) << file;
    }

    // A second split goes into a folder of its own.
    const auto again = SplitMediaChaptersIntent{ShortcutFile::atLocation(input), false}.perform(tools);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].parent_path(), root / "in" / "Talk - Chapters (2)");
}

TEST_F(SplitMediaChaptersIntentTest, BytesGoIntoAChaptersFolderOfTheDownloadFolder) {
    // Taking the plain name beforehand forces the numbered one, even though this folder is empty.
    fs::create_directories(tools.defaultOutput / "Talk - Chapters");
    std::istringstream in(testkit::ShortcutMedia::bytesOf(media->chaptered()));
    const auto files = SplitMediaChaptersIntent{ShortcutFile::ofBytes(in, "Talk.mp4"), false}.perform(tools);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].parent_path(), tools.defaultOutput / "Talk - Chapters (2)");
    EXPECT_TRUE(testkit::folderEntries(tools.temporaryRoot).empty());

    // A name at the length limit still leaves room for " - Chapters".
    std::istringstream again(testkit::ShortcutMedia::bytesOf(media->chaptered()));
    // 246 + 4 for ".mp4" is a valid 250-byte name, but 246 + 11 for " - Chapters" makes 257, over
    // the 255 limit, so the stem has to be shortened and the suffix kept.
    const std::string longStem(246, 'x');
    const auto longFiles =
        SplitMediaChaptersIntent{ShortcutFile::ofBytes(again, longStem + ".mp4"), false}.perform(tools);
    ASSERT_EQ(longFiles.size(), 3u);
    const std::string folder = longFiles[0].parent_path().filename().string();
    EXPECT_LE(folder.size(), 255u);
    EXPECT_TRUE(folder.ends_with(" - Chapters")) << folder;
}

TEST_F(SplitMediaChaptersIntentTest, RefusalsShowTheirSentencesAndLeaveNothing) {
    const fs::path plain = testkit::ShortcutMedia::copyInto(media->plain(), root / "in", "plain.mp4");
    EXPECT_EQ(failure({ShortcutFile::atLocation(plain), true}),
              "This file does not contain multiple chapters to split.");
    EXPECT_EQ(failure({ShortcutFile::atLocation(root / "in" / "gone.mp4"), true}),
              "The selected media file could not be opened.");
    // Comparing the whole listing also catches a leftover chapters folder under an unexpected
    // name.
    EXPECT_EQ(testkit::folderEntries(root / "in"), std::set<std::string>{"plain.mp4"});

    // Bytes without chapters: neither the copy nor an empty chapters folder stays.
    std::istringstream bytes(testkit::ShortcutMedia::bytesOf(plain));
    EXPECT_EQ(failure({ShortcutFile::ofBytes(bytes, "plain.mp4"), true}),
              "This file does not contain multiple chapters to split.");
    EXPECT_TRUE(testkit::folderEntries(tools.temporaryRoot).empty());
    EXPECT_FALSE(fs::exists(tools.defaultOutput / "plain - Chapters"));

    // Without ffprobe the split fails before the file is read.
    tools.ffprobe.reset();
    std::istringstream untouched("bytes");
    EXPECT_EQ(failure({ShortcutFile::ofBytes(untouched, "x.mp4"), true}),
              "ffprobe is required to inspect media chapters.");
    // Position 0 shows that no byte was consumed from the stream.
    EXPECT_EQ(untouched.tellg(), 0);
    // Both tools are gone now, and the ffmpeg sentence is the one expected, so its absence is
    // reported ahead of ffprobe's.
    tools.ffmpeg.reset();
    EXPECT_EQ(failure({ShortcutFile::atLocation(plain), true}),
              "ffmpeg is not available. Install ffmpeg or use a full Tavro release.");
}

}  // namespace
}  // namespace tavro
