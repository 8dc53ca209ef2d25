/*
 * Checks how downloaded pieces become one file: which files stand for the planned pieces, how
 * their bytes are joined, and how they are listed for ffmpeg's concat demuxer. The choice of files
 * and the text of the list are checked on made-up paths, so neither may depend on what is on disk.
 * The joins themselves run on real files in a TempFolder. Only the last case needs ffmpeg and
 * ffprobe, and it is skipped without them.
 */
#include "core/media/segment_join.h"

#include <gtest/gtest.h>

#include "core/media/concat_list.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/media_tool_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::readFile;
using testkit::writeFile;

PlannedSegment piece(const std::string& name) {
    PlannedSegment segment;
    segment.outputName = name;
    return segment;
}

TEST(SegmentJoinTest, DecryptedCopiesWinInEitherOrderAndPlainDuplicatesKeepTheFirst) {
    const std::vector<PlannedSegment> pieces = {piece("s1.ts"), piece("s2.ts"), piece("s3.ts")};
    // s1 has its decrypted copy last and s2 has it first, so position cannot decide. s3 has two
    // plain files, and the one from /c wins because it is listed earlier.
    const std::vector<fs::path> files = {"/a/s1.ts", "/a/s1.ts.dec", "/b/s2.ts.dec", "/b/s2.ts", "/c/s3.ts", "/d/s3.ts"};
    EXPECT_EQ(SegmentJoin::filesFor(pieces, files),
              (std::vector<fs::path>{"/a/s1.ts.dec", "/b/s2.ts.dec", "/c/s3.ts"}));
    try {
        // s1.ts can be found here, so the error has to come from s9.ts and name it.
        SegmentJoin::filesFor({piece("s1.ts"), piece("s9.ts")}, files);
        FAIL() << "a missing piece must fail";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::remux);
        EXPECT_EQ(error.message(), "A downloaded piece is missing: s9.ts");
    }
}

TEST(SegmentJoinTest, ByteJoinAppendsInOrderAndConsumesThePieces) {
    TempFolder folder;
    writeFile(folder / "v_init.mp4", "init");
    writeFile(folder / "v1.m4s", std::string(5000000, 'a'));  // more than one read
    writeFile(folder / "v2.m4s", "end");
    const fs::path joined = SegmentJoin::byteJoin({folder / "v_init.mp4", folder / "v1.m4s", folder / "v2.m4s"},
                                                  folder / "v_joined.mp4", {});
    EXPECT_EQ(readFile(joined), "init" + std::string(5000000, 'a') + "end");
    // One listing proves two things: the pieces are gone and no temporary file stays beside the
    // result.
    EXPECT_EQ(testkit::folderEntries(folder.path()), (std::set<std::string>{"v_joined.mp4"}));

    writeFile(folder / "p1", "1");
    std::stop_source stop;
    // The stop is requested before the call, so the join meets a token that is already set. It
    // must throw and keep the piece, which would otherwise be lost without a joined file to
    // replace it.
    stop.request_stop();
    EXPECT_THROW(SegmentJoin::byteJoin({folder / "p1"}, folder / "j2", stop.get_token()), CancellationError);
    EXPECT_TRUE(fs::exists(folder / "p1"));
}

TEST(ConcatListTest, QuotesPathsAndRefusesLineBreaks) {
    // Inside single quotes a quote cannot be escaped, so it is written as '\'' (close, escaped
    // quote, reopen): it's.ts becomes it'\''s.ts. Lines are separated by a newline, with none
    // after the last.
    EXPECT_EQ(ConcatList::content({"/m/it's.ts", "/m/b.ts"}), "file '/m/it'\\''s.ts'\nfile '/m/b.ts'");
    // The list is read line by line, so a line break in a path would turn its remainder into a
    // directive of its own, as the first sample would with a second file line.
    for (const char* bad : {"/m/a\nfile '/etc/passwd'", "/m/a\r.ts", "/m/a\x01.ts"}) {
        EXPECT_THROW(ConcatList::content({bad}), EngineError) << bad;
    }
}

TEST(ConcatListTest, FfmpegReadsAQuotedPathUnchanged) {
    if (!testkit::findTool("ffmpeg") || !testkit::findTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TempFolder folder;
    const fs::path odd = folder / "it's a clip.ts";
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10", odd.string()}));
    fs::path listed;
    {
        // The list file lives as long as this object, so ffmpeg has to finish inside the block.
        // Naming the one-second clip twice makes the expected length 2 s.
        const HeldTemporary list = ConcatList::write({odd, odd}, folder.path());
        listed = list.path();
        EXPECT_EQ(list.path().filename().string().rfind(".tavro-list-", 0), 0u);
        EXPECT_EQ(heldTemporaryForm(list.path().filename().string()), HeldTemporaryForm::file);
        // "-safe 0" lets the demuxer accept absolute paths.
        ASSERT_TRUE(testkit::runFfmpeg({"-f", "concat", "-safe", "0", "-i", "file:" + list.path().string(), "-c",
                                        "copy", (folder / "joined.ts").string()}));
    }
    EXPECT_FALSE(fs::exists(listed));
    const auto probed = testkit::probeWithFfprobe(folder / "joined.ts");
    ASSERT_TRUE(probed);
    EXPECT_NEAR(probed->durationSeconds, 2.0, 0.3);
}

}  // namespace
}  // namespace tavro
