#include "core/media/ordered_track_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "core/media/segment_join.h"
#include "core/model/engine_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testkit::runFfmpeg;
using testkit::TempFolder;

// One encoding cut into 1 s transport stream pieces, as an HLS server holds
// it, sorted by name.
class OrderedTrackJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testkit::findTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
        fs::create_directories(folder);
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=64x64:rate=10", "-f", "lavfi", "-i",
                               "sine=duration=6", "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-f", "hls",
                               "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
                               (folder / "v_%03d.ts").string(), (folder / "v.m3u8").string()}));
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".ts") pieces.push_back(entry.path());
        }
        std::sort(pieces.begin(), pieces.end());
        ASSERT_GE(pieces.size(), 5u);
        expected = std::string();
        for (const auto& piece : pieces) expected += testkit::readFile(piece);
    }

    TempFolder root;
    fs::path folder = root / "work";
    fs::path joined = root / "work" / "v_joined.ts";
    std::vector<fs::path> pieces;
    std::string expected;
};

TEST_F(OrderedTrackJoinTest, PiecesArrivingInAnyOrderFromAnyThreadAreJoinedInPlayOrderAndKept) {
    std::vector<std::size_t> order(pieces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::optional<fs::path> result;
    {
        OrderedTrackJoin join(pieces.size(), joined);
        std::thread announcer([&] {
            for (const std::size_t i : order) {
                join.pieceReady(i, pieces[i]);
                join.pieceReady(i, pieces.front());  // a second word on a piece is ignored
            }
            join.pieceReady(pieces.size(), pieces.front());  // out of range: ignored
        });
        announcer.join();
        result = join.finish({});
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, joined);
    EXPECT_EQ(testkit::readFile(joined), expected);  // byte for byte, and kept once handed out
    for (const auto& piece : pieces) EXPECT_TRUE(fs::exists(piece)) << piece;  // a later run may take them over
}

TEST_F(OrderedTrackJoinTest, GivesUpAndLeavesNoJoinedFileWhenTheTrackCannotBeJoinedByBytes) {
    // Another encoding spliced in starts its clock again.
    const fs::path spliced = folder / "v_002x.ts";
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x64:rate=10", "-c:v", "libx264", "-g", "10",
                           "-f", "mpegts", spliced.string()}));
    const fs::path packed = folder / "audio.aac";
    testkit::writeFile(packed, std::string(1000, 'x'));
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        bool announceAll;
    };
    const Case cases[] = {
        {"a spliced piece", {pieces[0], pieces[1], spliced, pieces[2]}, true},
        {"a piece that is not transport stream", {pieces[0], packed, pieces[1]}, true},
        {"a piece never announced", {pieces[0], pieces[1], pieces[2]}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            OrderedTrackJoin join(c.files.size(), joined);
            const std::size_t announced = c.announceAll ? c.files.size() : c.files.size() - 1;
            for (std::size_t i = 0; i < announced; ++i) join.pieceReady(i, c.files[i]);
            EXPECT_FALSE(join.finish({}));
        }
        EXPECT_FALSE(fs::exists(joined));
    }
    // A single piece needs no join.
    OrderedTrackJoin single(1, joined);
    single.pieceReady(0, pieces[0]);
    EXPECT_FALSE(single.finish({}));
}

TEST_F(OrderedTrackJoinTest, AStoppedWaitIsACancellationAndAnAbandonedJoinRemovesItsFile) {
    {
        OrderedTrackJoin join(pieces.size(), joined);
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) join.pieceReady(i, pieces[i]);
        std::stop_source stop;
        stop.request_stop();
        // Every piece announced, so the wait is real until the stop is seen.
        join.pieceReady(pieces.size() - 1, pieces.back());
        bool cancelled = false;
        try {
            (void)join.finish(stop.get_token());
        } catch (const std::exception& error) {
            cancelled = isCancellation(error);
        }
        EXPECT_TRUE(cancelled);
    }
    EXPECT_FALSE(fs::exists(joined));
    {
        // Destroyed while the fetch failed half way.
        OrderedTrackJoin join(pieces.size(), joined);
        join.pieceReady(0, pieces[0]);
        join.pieceReady(1, pieces[1]);
    }
    EXPECT_FALSE(fs::exists(joined));
}

}  // namespace
}  // namespace tavro
