// The two job lists: unfinished jobs by state, running and paused ones by
// title as the file manager orders names, the rest in queue order; finished
// and failed jobs in queue order.

#include "app/model/job_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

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
    }
}

TEST(JobListsTest, TheLibraryKeepsTheQueueOrderOfFinishedAndFailedJobs) {
    const auto lists = partitionJobs({row("d1", State::done, "Zed"), row("r", State::running, "R"),
                                      row("e1", State::error, "Alpha"), row("d2", State::done, "Beta")});
    EXPECT_EQ(ids(lists.library), (std::vector<std::string>{"d1", "e1", "d2"}));
    EXPECT_EQ(ids(lists.active), (std::vector<std::string>{"r"}));
}

}  // namespace
}  // namespace tavro
