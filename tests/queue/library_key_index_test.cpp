// The index answers as keying the rows afresh would, while it follows a
// library through every kind of change a busy queue makes.

#include "core/queue/library_key_index.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/model/library_key.h"
#include "tests/queue/helpers/library_evolution.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// One index follows 300 steps of changes for each of three seeds and is compared after each step
// with an index built from the same rows, so a mistake carried over from an earlier step shows up.
TEST(LibraryKeyIndexTest, FollowingTheRowsAnswersAsKeyingThemAfresh) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        JobRowList rows;
        LibraryKeyIndex index(rows);
        // Keys are never taken out of this set. Keys whose rows have since gone are asked for too,
        // which catches an index that fails to let go of a key.
        std::set<std::string> seen;
        for (std::uint64_t step = 0; step < 300; ++step) {
            rows = testkit::evolveLibrary(rows, seed, step);
            // Now and then two changes at once, as when the lock was let go
            // between two questions.
            if (step % 7 == 0) rows = testkit::evolveLibrary(rows, seed + 100, step);
            index.follow(rows);
            for (const auto& row : rows)
                for (const auto& key : Completeness::keys(row->summary())) seen.insert(key);
            const LibraryKeyIndex fresh(rows);
            for (const auto& key : seen) {
                // The first disagreement ends the test, since later steps would only repeat it;
                // the message gives the seed and step to replay.
                ASSERT_EQ(index.holds(key), fresh.holds(key)) << "seed " << seed << " step " << step << " " << key;
            }
        }
    }
}

TEST(LibraryKeyIndexTest, FailedRowsHoldNoKeyAndAKeyStaysWhileAnyRowHoldsIt) {
    // The link goes into the capture and both summary addresses, so a row offers no second,
    // differing link to be keyed by.
    const auto row = [](const std::string& id, const std::string& link, JobSummary::State state) {
        CaptureJob capture;
        capture.jobId = id;
        capture.pageUrl = link;
        capture.source.url = link;
        JobSummary summary = JobSummary::make(id, id, state, capture);
        summary.pageURL = link;
        summary.sourceURL = link;
        return summary;
    };
    const std::string link = "https://video.example/watch?v=shared";
    const std::string key = Completeness::libraryKey(link);
    JobRowList rows;
    rows.push_back(row("a", link, JobSummary::State::done));
    rows.push_back(row("b", link, JobSummary::State::queued));
    rows.push_back(row("c", "https://video.example/watch?v=failed", JobSummary::State::error));
    LibraryKeyIndex index(rows);
    EXPECT_TRUE(index.holds(key));
    EXPECT_FALSE(index.holds(Completeness::libraryKey("https://video.example/watch?v=failed")));

    rows.set(0, row("a", link, JobSummary::State::error));
    index.follow(rows);
    EXPECT_TRUE(index.holds(key));  // "b" still holds it
    std::size_t i = 0;
    // The counter removes the row at position 1, "b". That leaves the failed "a" at 0 and moves
    // "c" to 1, where the next change finds it.
    rows.eraseIf([&](const JobRowPtr&) { return i++ == 1; });
    index.follow(rows);
    EXPECT_FALSE(index.holds(key));
    rows.set(1, row("c", "https://video.example/watch?v=failed", JobSummary::State::queued));
    index.follow(rows);
    EXPECT_TRUE(index.holds(Completeness::libraryKey("https://video.example/watch?v=failed")));
}

}  // namespace
}  // namespace tavro
