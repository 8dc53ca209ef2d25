// One track kept as one file: pieces back to back in play order, and what a
// rerun takes over of what a crashed, killed or changed run left.

#include "core/engine/track_spool.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

std::vector<PlannedSegment> track(const std::string& tag, std::size_t count) {
    std::vector<PlannedSegment> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "v_" + std::to_string(i) + ".ts";
        pieces.emplace_back("https://m.test/" + tag + "/" + name, std::nullopt, HlsKey::none(), name,
                            static_cast<std::int64_t>(i), std::nullopt);
    }
    return pieces;
}

PlannedSegmentRefs refs(const std::vector<PlannedSegment>& pieces) { return {pieces.begin(), pieces.end()}; }

std::string bytesOf(char c, std::size_t n) { return std::string(n, c); }

void appendRaw(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
}

TEST(TrackSpoolTest, PiecesGoBackToBackAndARerunTakesThemAllOver) {
    testkit::TempFolder folder;
    const auto pieces = track("a", 4);
    {
        TrackSpool spool(folder / "s", refs(pieces));
        EXPECT_EQ(spool.held(), 0u);
        spool.append(bytesOf('a', 10));
        spool.append(bytesOf('b', 7));
        spool.append(bytesOf('c', 12));
        EXPECT_EQ(spool.held(), 3u);
        EXPECT_EQ(spool.extent(1).offset, 10);
        EXPECT_EQ(spool.extent(1).size, 7);
    }
    TrackSpool again(folder / "s", refs(pieces));
    ASSERT_EQ(again.held(), 3u);
    EXPECT_EQ(again.extent(2).offset, 17);
    again.append(bytesOf('d', 5));
    EXPECT_THROW(again.append(bytesOf('e', 1)), std::logic_error) << "the track has four pieces";
    EXPECT_EQ(testkit::readFile(again.file()), bytesOf('a', 10) + bytesOf('b', 7) + bytesOf('c', 12) + bytesOf('d', 5));

    again.copyOut(2, folder / "v_2.ts");
    EXPECT_EQ(testkit::readFile(folder / "v_2.ts"), bytesOf('c', 12));
}

TEST(TrackSpoolTest, ARerunTakesOverOnlyWhatTheFileHoldsWholeInPlace) {
    struct Case {
        const char* what;
        // Applied to a spool that took pieces of 10, 10 and 10 bytes.
        void (*damage)(const fs::path& file);
        bool changedPlan;
        std::size_t held;
    };
    const Case cases[] = {
        {"killed while a piece was being written", [](const fs::path& f) { appendRaw(f, bytesOf('x', 4)); }, false, 3},
        {"the last piece's bytes never reached the disk", [](const fs::path& f) { fs::resize_file(f, 25); }, false, 2},
        {"the file is gone", [](const fs::path& f) { fs::remove(f); }, false, 0},
        {"the second piece is another one now", [](const fs::path&) {}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempFolder folder;
        const auto pieces = track("a", 4);
        {
            TrackSpool spool(folder / "s", refs(pieces));
            for (const char x : {'a', 'b', 'c'}) spool.append(bytesOf(x, 10));
            c.damage(spool.file());
        }
        auto next = track("a", 4);
        if (c.changedPlan) next[1].url = "https://m.test/other/v_1.ts";
        TrackSpool rerun(folder / "s", refs(next));
        EXPECT_EQ(rerun.held(), c.held);
        EXPECT_EQ(fs::file_size(rerun.file()), 10 * c.held) << "whatever follows is cut off";
    }
}

TEST(TrackSpoolTest, RecordsBeyondWhatARerunTookOverAreDropped) {
    // A run cut back after a crash appends another version of a piece; a
    // record of the piece after it, left from before, must not be trusted
    // with bytes that belong to no piece.
    testkit::TempFolder folder;
    const auto pieces = track("a", 4);
    {
        TrackSpool spool(folder / "s", refs(pieces));
        for (const char x : {'a', 'b', 'c', 'd'}) spool.append(bytesOf(x, 10));
        fs::resize_file(spool.file(), 25);  // pieces 3 and 4 lost
    }
    {
        TrackSpool spool(folder / "s", refs(pieces));
        ASSERT_EQ(spool.held(), 2u);
        spool.append(bytesOf('C', 15));     // the third piece, longer this time
        appendRaw(spool.file(), bytesOf('?', 10));  // the fourth, cut short by a kill
    }
    TrackSpool rerun(folder / "s", refs(pieces));
    EXPECT_EQ(rerun.held(), 3u);
    EXPECT_EQ(fs::file_size(rerun.file()), 35u);
}

}  // namespace
}  // namespace tavro
