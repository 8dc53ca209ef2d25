/*
 * Cuts real clips with the trim action and checks what is on disk afterwards: where the clip lies,
 * its name, its length and what else was left behind. Input comes in two forms: a file at a
 * location gets its clip beside it, while bytes from a stream pass through the temporary folder
 * and end in the default output folder. The tests provoke failures by changing the fixture's
 * tools, and such a change lasts for the rest of that test, so the order of steps inside a test
 * matters.
 */
#include "app/shortcuts/trim_local_media_intent.h"

#include <gtest/gtest.h>

#include "core/model/display_formats.h"

#include <memory>
#include <sstream>

#include "app/shortcuts/tavro_shortcut_error.h"
#include "tests/app/shortcut_media_test_support.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// Adds nothing of its own: it binds the shared fixture to this intent and names the suite. The
// members used below, such as root, media and tools, come from the base.
class TrimLocalMediaIntentTest : public testkit::ShortcutIntentTest<TrimLocalMediaIntent> {};

TEST_F(TrimLocalMediaIntentTest, CutsInBothAccuraciesBesideTheFileAndNumbersASecondClip) {
    struct Case {
        bool frameAccurate;
        double lowest;
        double highest;
    };
    // A keyframe copy may start at the keyframe before the start, so its
    // clip can be longer; a frame-accurate cut is what was asked.
    const Case cases[] = {{true, 2.8, 3.2}, {false, 2.8, 5.8}};
    // Seconds 2 to 5 are asked for, so an exact clip lasts 3 seconds, give or take 0.2. A copy
    // that had to start at the very beginning would last 5, still under its limit of 5.8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameAccurate ? "frame accurate" : "keyframe copy");
        // Each accuracy gets a folder of its own; in a shared one the second round would find the
        // first round's names taken and the count of three entries would be wrong.
        const fs::path folder = root / (c.frameAccurate ? "exact" : "fast");
        const fs::path input = testkit::ShortcutMedia::copyInto(media->plain(), folder, "Talk.mp4");
        const TrimLocalMediaIntent intent{ShortcutFile::atLocation(input), 2, 5, c.frameAccurate};

        const fs::path first = intent.perform(tools);
        EXPECT_EQ(first.parent_path(), folder);
        // rfind with position 0 matches only at the start of the name, so this is a prefix test
        // and leaves the rest of the name open.
        EXPECT_EQ(first.filename().string().rfind("Talk (Clip ", 0), 0u) << first;
        const double duration = testkit::probedDuration(first);
        EXPECT_GE(duration, c.lowest);
        EXPECT_LE(duration, c.highest);

        // The same intent again, so its clip name is already taken. The number goes before the
        // extension, which is why the stems are compared.
        const fs::path second = intent.perform(tools);
        EXPECT_EQ(second.stem().string(), first.stem().string() + " (2)");
        EXPECT_GE(testkit::probedDuration(second), c.lowest);
        // The clips and the source, nothing half-written beside them.
        EXPECT_EQ(testkit::folderEntries(folder).size(), 3u);
        // A clip written beside its source must not even create the default output folder.
        EXPECT_FALSE(fs::exists(tools.defaultOutput));
    }
}

TEST_F(TrimLocalMediaIntentTest, BytesAreCutFromAPrivateCopyIntoTheDownloadFolder) {
    struct Case {
        std::string name;
        std::string clipStem;
    };
    // The name given with the bytes is only a hint: its folder part is dropped, so
    // "clips/Talk.mp4" gives "Talk", and an empty name, ".." or one with a control character falls
    // back to "media".
    const Case cases[] = {{"", "media"}, {"clips/Talk.mp4", "Talk"}, {"..", "media"}, {"a\tb.mp4", "media"}};
    const std::string bytes = testkit::ShortcutMedia::bytesOf(media->plain());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each case, since a cut reads the previous one.
        std::istringstream in(bytes);
        const fs::path clip = TrimLocalMediaIntent{ShortcutFile::ofBytes(in, c.name), 1, 3, false}.perform(tools);
        EXPECT_EQ(clip.parent_path(), tools.defaultOutput);
        EXPECT_EQ(clip.filename().string().rfind(c.clipStem + " (Clip ", 0), 0u) << clip;
        // Two seconds are asked for. There is no upper limit because a keyframe copy may start
        // early.
        EXPECT_GT(testkit::probedDuration(clip), 1.5);
        // The temporary copy and its folder are gone.
        EXPECT_TRUE(testkit::folderEntries(tools.temporaryRoot).empty());
    }
}

TEST_F(TrimLocalMediaIntentTest, RefusalsShowTheirSentences) {
    const fs::path input = testkit::ShortcutMedia::copyInto(media->plain(), root / "in", "a.mp4");
    struct Case {
        std::string label;
        TrimLocalMediaIntent intent;
        std::string sentence;
    };
    // The times 10 and 10.05 are 0.05 seconds apart, under the 0.1 minimum. The last sentence is
    // built from the probed length of the input, so it holds for a sample of another length.
    const Case cases[] = {
        {"negative start", {ShortcutFile::atLocation(input), -1, std::nullopt, true},
         "Start time must be a valid non-negative number of seconds."},
        {"end too close", {ShortcutFile::atLocation(input), 10, 10.05, true},
         "End time must be at least 0.1 seconds after the start time."},
        {"missing file", {ShortcutFile::atLocation(root / "gone.mp4"), 0, 1, true},
         "The selected media file could not be opened."},
        {"a folder", {ShortcutFile::atLocation(root / "in"), 0, 1, true},
         "The selected media file could not be opened."},
        {"start past the end", {ShortcutFile::atLocation(input), 100, std::nullopt, true},
         "Start time exceeds the media duration."},
        {"end past the end", {ShortcutFile::atLocation(input), 1, 100, true},
         "End time exceeds the media duration (" + Completeness::formatDuration(testkit::probedDuration(input)) +
             ")."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.intent), c.sentence) << c.label;
    // Checked after all the refusals: neither a clip nor a partial file may have joined the
    // source.
    EXPECT_EQ(testkit::folderEntries(root / "in"), std::set<std::string>{"a.mp4"});

    // An invalid start fails before the bytes are read or copied.
    std::istringstream in(testkit::ShortcutMedia::bytesOf(input));
    EXPECT_EQ(failure({ShortcutFile::ofBytes(in, "x.mp4"), -1, std::nullopt, true}),
              "Start time must be a valid non-negative number of seconds.");
    // Position 0 shows that nothing was read; a stream read to its end would not report 0.
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_TRUE(testkit::folderEntries(tools.temporaryRoot).empty());

    // Stays the last step, because every later cut in this test would lack ffmpeg. The file and
    // times are valid here, so the missing tool is the only reason to refuse.
    tools.ffmpeg.reset();
    EXPECT_EQ(failure({ShortcutFile::atLocation(input), 0, 1, true}),
              "ffmpeg is not available. Install ffmpeg or use a full Tavro release.");
}

TEST_F(TrimLocalMediaIntentTest, RunsWithoutFfprobe) {
    // Takes ffprobe from the action alone: probedDuration is not given these tools and can still
    // measure the clip.
    tools.ffprobe.reset();
    const fs::path input = testkit::ShortcutMedia::copyInto(media->plain(), root / "in", "a.mp4");
    const fs::path clip = TrimLocalMediaIntent{ShortcutFile::atLocation(input), 1, 2, true}.perform(tools);
    EXPECT_NEAR(testkit::probedDuration(clip), 1.0, 0.2);
}

TEST_F(TrimLocalMediaIntentTest, AnUnusableTemporaryFolderFailsWithItsOwnErrorAndLeavesNothing) {
    // A file where the temporary folder should be (root cannot be refused a
    // folder by its mode).
    tools.temporaryRoot = root / "not-a-folder";
    testkit::writeFile(tools.temporaryRoot, "x");
    std::istringstream in(testkit::ShortcutMedia::bytesOf(media->plain()));
    // Calls perform directly so that the exception's type can be checked.
    EXPECT_THROW(TrimLocalMediaIntent({ShortcutFile::ofBytes(in, "a.mp4"), 0, 1, true}).perform(tools),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(tools.defaultOutput));

    // Bytes that cannot be read: the half-made copy goes with its folder.
    tools.temporaryRoot = root / "tmp";
    std::istringstream broken("partial");
    // Set before the cut starts, so reading fails at once although the buffer holds text. The
    // temporary folder has to be usable again by now, or the error would come from the folder and
    // not from the bytes.
    broken.setstate(std::ios::badbit);
    EXPECT_THROW(TrimLocalMediaIntent({ShortcutFile::ofBytes(broken, "a.mp4"), 0, 1, true}).perform(tools),
                 fs::filesystem_error);
    EXPECT_TRUE(testkit::folderEntries(tools.temporaryRoot).empty());
}

}  // namespace
}  // namespace tavro
