// Which completions the application acts on: each once, again when a job
// completes anew, and again when a job left and came back.

#include "core/queue/local_queue_snapshot.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

LocalQueueSnapshot snapshotOf(std::vector<std::pair<std::string, std::string>> completed,
                              std::vector<std::string> otherJobs = {}) {
    LocalQueueSnapshot snapshot;
    for (const auto& [jobId, completionId] : completed) {
        snapshot.jobs.push_back(JobSummary::make(jobId, jobId, JobSummary::State::done));
        snapshot.completions.push_back({completionId, jobId, "/media/" + jobId + ".mp4", jobId, true});
    }
    for (const auto& jobId : otherJobs) snapshot.jobs.push_back(JobSummary::make(jobId, jobId, JobSummary::State::queued));
    return snapshot;
}

std::vector<std::string> ids(const std::vector<LocalTransferCompletion>& completions) {
    std::vector<std::string> out;
    for (const auto& c : completions) out.push_back(c.jobId + "/" + c.id);
    return out;
}

TEST(LocalQueueSnapshotTest, EachCompletionIsReportedOnce) {
    std::map<std::string, std::string> seen;
    const auto first = snapshotOf({{"a", "A1"}, {"b", "B1"}}, {"c"});
    EXPECT_EQ(ids(first.newlySettledCompletions(seen)), (std::vector<std::string>{"a/A1", "b/B1"}));
    EXPECT_TRUE(first.newlySettledCompletions(seen).empty());

    // "a" was downloaded again: a new completion id is news.
    const auto again = snapshotOf({{"a", "A2"}, {"b", "B1"}});
    EXPECT_EQ(ids(again.newlySettledCompletions(seen)), (std::vector<std::string>{"a/A2"}));
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"a", "A2"}, {"b", "B1"}}));
}

TEST(LocalQueueSnapshotTest, AJobThatLeftTheSnapshotIsForgotten) {
    std::map<std::string, std::string> seen{{"gone", "G1"}, {"b", "B1"}};
    const auto without = snapshotOf({{"b", "B1"}});
    EXPECT_TRUE(without.newlySettledCompletions(seen).empty());
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"b", "B1"}}));

    // Back with the same completion id: reported again.
    const auto back = snapshotOf({{"gone", "G1"}, {"b", "B1"}});
    EXPECT_EQ(ids(back.newlySettledCompletions(seen)), (std::vector<std::string>{"gone/G1"}));
}

}  // namespace
}  // namespace tavro
