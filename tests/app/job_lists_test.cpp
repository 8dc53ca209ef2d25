// The two job lists: unfinished jobs by state, running and paused ones by
// title as the file manager orders names, the rest in queue order; finished
// and failed jobs in queue order.

#include "app/model/job_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/counted_rows.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

// Splits job summaries into an active and a library list in two ways that must agree:
// partitionJobs gives the rows themselves, partitionPositions gives indexes into the original
// list. Results are reduced to job ids or positions, so a failure shows the order directly.
// CountedList counts the rows that get unpacked, which makes the cost of the split part of what is
// tested.
JobSummary row(const std::string& id, State state, const std::string& title) {
    return JobSummary::make(id, title, state);
}

std::vector<std::string> ids(const std::vector<JobSummary>& jobs) {
    std::vector<std::string> out;
    for (const auto& job : jobs) out.push_back(job.jobId);
    return out;
}

TEST(JobListsTest, OrdersUnfinishedJobsByStateThenTitleOrQueueOrder) {
    struct Case {
        const char* name;
        std::vector<JobSummary> jobs;
        std::vector<std::string> active;
    };
    // In the first case 1 < 2 < 10 gives c, b, a, where plain text order would put "Part 10"
    // before "part 2". In the last, r1 leads, p2 ("A") passes p1 ("B"), q1 follows, and w1, s1, w2
    // keep their queue order because saved and scheduled jobs rank alike.
    const std::vector<Case> cases{
        {"digit runs by value, case ignored",
         {row("a", State::running, "Part 10"), row("b", State::running, "part 2"), row("c", State::running, "Part 1")},
         {"c", "b", "a"}},
        {"equal titles keep the queue's order",
         {row("a", State::running, "Same"), row("b", State::running, "same"), row("c", State::running, "Same")},
         {"a", "b", "c"}},
        {"queued jobs are never reordered by title",
         {row("a", State::queued, "Zed"), row("b", State::queued, "Alpha"), row("c", State::queued, "Mid")},
         {"a", "b", "c"}},
        {"paused after running, before queued; saved and scheduled last, interleaved",
         {row("w1", State::waiting, "A"), row("q1", State::queued, "A"), row("s1", State::scheduled, "A"),
          row("p1", State::paused, "B"), row("r1", State::running, "Z"), row("w2", State::waiting, "A"),
          row("p2", State::paused, "A")},
         {"r1", "p2", "p1", "q1", "w1", "s1", "w2"}},
    };
    for (const auto& c : cases) {
        const auto lists = partitionJobs(c.jobs);
        EXPECT_EQ(ids(lists.active), c.active) << c.name;
        EXPECT_TRUE(lists.library.empty()) << c.name;

        // The same split by positions, with only the running and paused
        // rows unpacked (for their titles).
        const testkit::CountedList picture(c.jobs);
        const JobPositions positions = partitionPositions(picture.list);
        std::vector<std::string> activeIds;
        // Ids are read from the plain vector, since reading them through the counted list could
        // add to the count checked below.
        for (const std::uint32_t i : positions.active) activeIds.push_back(c.jobs[i].jobId);
        EXPECT_EQ(activeIds, c.active) << c.name;
        EXPECT_TRUE(positions.library.empty()) << c.name;
        int titled = 0;
        // Each comparison adds 0 or 1. The last case has r1, p1 and p2 below rank 2, so 3 of its 7
        // rows may be unpacked; the all-queued case allows none.
        for (const JobSummary& job : c.jobs) titled += displayRank(job.state) < 2;
        EXPECT_EQ(picture.unpacked(), titled) << c.name;
    }
}

TEST(JobListsTest, TheLibraryKeepsTheQueueOrderOfFinishedAndFailedJobs) {
    const auto lists = partitionJobs({row("d1", State::done, "Zed"), row("r", State::running, "R"),
                                      row("e1", State::error, "Alpha"), row("d2", State::done, "Beta")});
    // By title e1 ("Alpha") would come first, and by state it would leave the middle; it does
    // neither.
    EXPECT_EQ(ids(lists.library), (std::vector<std::string>{"d1", "e1", "d2"}));
    EXPECT_EQ(ids(lists.active), (std::vector<std::string>{"r"}));
}

TEST(JobListsTest, ALibraryIsSplitByPositionWithoutUnpackingItsRows) {
    std::vector<JobSummary> jobs;
    for (int i = 0; i < 1'000; ++i)
        jobs.push_back(row("d" + std::to_string(i), i % 3 == 0 ? State::error : State::done, "T"));
    // Moves the later rows up by one: d499 stays at 499, d500 goes to 501. The two checks below
    // look at either side of that gap.
    jobs.insert(jobs.begin() + 500, row("q", State::queued, "Q"));
    const testkit::CountedList picture(jobs);
    const JobPositions positions = partitionPositions(picture.list);
    EXPECT_EQ(positions.active, (std::vector<std::uint32_t>{500}));
    // Stops the test on a wrong size, because the lookups at 499 and 500 would otherwise run past
    // a shorter list.
    ASSERT_EQ(positions.library.size(), 1'000u);
    EXPECT_EQ(positions.library[499], 499u);
    EXPECT_EQ(positions.library[500], 501u) << "the queue's order, the unfinished row left out";
    // The one active row is queued, so its title is not needed either.
    EXPECT_EQ(picture.unpacked(), 0);
}

}  // namespace
}  // namespace tavro
