// The streamed join's output with the real ffmpeg: ffmpeg writes into the
// held temporary the join made (it opens the file again by its name and
// keeps it), so a sweep while it runs leaves it alone and what is published
// is that very file.

#include "core/media/streaming_mux.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/platform/held_temporary.h"
#include "core/platform/leftover_sweep.h"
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

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST(StreamingMuxTest, FfmpegWritesIntoTheHeldFileThatNoSweepTakesAndThatIsPublished) {
    const auto ffmpeg = testkit::findTool("ffmpeg");
    if (!ffmpeg) GTEST_SKIP() << "ffmpeg is needed";
    TempFolder folder;
    const fs::path source = folder / "video.ts";
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=64x64:rate=10", "-c:v", "libx264",
                                    "-f", "mpegts", source.string()}));
    const fs::path out = folder / "out";

    StreamingMux mux(*ffmpeg, 1, out, {});
    const auto entries = folderEntries(out);
    ASSERT_EQ(entries.size(), 1u);
    const std::string held = *entries.begin();
    EXPECT_EQ(held.rfind(".tavro-remux-", 0), 0u) << held;
    EXPECT_EQ(heldTemporaryForm(held), HeldTemporaryForm::file) << held;
    const ino_t inode = inodeOf(out / held);

    {
        const FileDescriptor input = mux.takeInput(0);
        const std::string bytes = testkit::readFile(source);
        // Half now: ffmpeg is at work while the sweep looks.
        ASSERT_EQ(::write(input.get(), bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
        EXPECT_TRUE(LeftoverSweep::sweepFolder(out).empty());
        EXPECT_EQ(folderEntries(out), entries);
        ASSERT_EQ(::write(input.get(), bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2),
                  static_cast<ssize_t>(bytes.size() - bytes.size() / 2));
    }
    const fs::path published = mux.finish("Clip", {});
    EXPECT_EQ(published, out / "Clip.mp4");
    EXPECT_EQ(inodeOf(published), inode);
    EXPECT_EQ(folderEntries(out), (std::set<std::string>{"Clip.mp4"}));
    const auto probed = testkit::probeWithFfprobe(published);
    ASSERT_TRUE(probed);
    EXPECT_GT(probed->durationSeconds, 1.5);
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
