// The files around a finished download: the extractor's thumbnail taken
// over without replacing anything, and identities read again.

#include "core/engine/output_files.h"

#include <gtest/gtest.h>

#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::readFile;
using testkit::writeFile;

TEST(OutputFilesTest, PageThumbnailPrefersJpegAndNeverReplaces) {
    TempFolder scratch;
    TempFolder out;
    writeFile(scratch / "page.jpg", "jpeg");
    writeFile(scratch / "page.webp", "webp");

    EXPECT_EQ(OutputFiles::copyPageThumbnail(scratch.path(), out / "Clip.mp4"), out / "Clip.jpg");
    EXPECT_EQ(readFile(out / "Clip.jpg"), "jpeg");

    // The target exists now: nothing, and it stays as it was.
    writeFile(scratch / "page.jpg", "newer");
    EXPECT_EQ(OutputFiles::copyPageThumbnail(scratch.path(), out / "Clip.mp4"), std::nullopt);
    EXPECT_EQ(readFile(out / "Clip.jpg"), "jpeg");

    // A dangling link at the target is not written through.
    fs::create_symlink(out / "elsewhere.jpg", out / "Linked.jpg");
    EXPECT_EQ(OutputFiles::copyPageThumbnail(scratch.path(), out / "Linked.mp4"), std::nullopt);
    EXPECT_FALSE(fs::exists(out / "elsewhere.jpg"));

    // Only a webp: copied under the jpg name, unconverted.
    fs::remove(scratch / "page.jpg");
    EXPECT_EQ(OutputFiles::copyPageThumbnail(scratch.path(), out / "Other.mkv"), out / "Other.jpg");
    EXPECT_EQ(readFile(out / "Other.jpg"), "webp");

    // The source is the target itself.
    writeFile(scratch / "page.jpg", "jpeg");
    EXPECT_EQ(OutputFiles::copyPageThumbnail(scratch.path(), scratch / "page.mp4"), std::nullopt);

    fs::remove(scratch / "page.jpg");
    fs::remove(scratch / "page.webp");
    EXPECT_EQ(OutputFiles::copyPageThumbnail(scratch.path(), out / "None.mp4"), std::nullopt);
    EXPECT_EQ(testkit::folderEntries(out.path()),
              (std::set<std::string>{"Clip.jpg", "Linked.jpg", "Other.jpg"}))
        << "no hidden copy is left behind";
}

TEST(OutputFilesTest, RefreshedOutputsReadIdentitiesAgain) {
    TempFolder folder;
    writeFile(folder / "a.mp4", "one");
    writeFile(folder / "b.jpg", "two");
    const auto a = ProducedOutput::of(folder / "a.mp4");
    const auto b = ProducedOutput::of(folder / "b.jpg");
    ASSERT_TRUE(a && b);

    writeFile(folder / "a.mp4", "longer now");
    fs::remove(folder / "b.jpg");
    const auto refreshed = OutputFiles::refreshedOutputs({*a, *b});
    ASSERT_EQ(refreshed.size(), 2u);
    EXPECT_EQ(refreshed[0].path, a->path);
    EXPECT_EQ(refreshed[0].identity.bytes, 10);
    EXPECT_EQ(refreshed[0].identity, FileIdentity::read(folder / "a.mp4"));
    EXPECT_EQ(refreshed[1], *b);
    EXPECT_TRUE(OutputFiles::refreshedOutputs({}).empty());
}

}  // namespace
}  // namespace tavro
