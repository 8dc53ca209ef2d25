// The model's shared job lists: a refresh that finds the same rows keeps
// the list the views hold, so they can tell by identity that nothing in it
// changed; any changed field, added or removed row gives a new list, and
// the old one stays whole for whoever still holds it.

#include "app/model/model_job_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

std::vector<JobSummary> jobListRows(int count) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < count; ++i) {
        JobSummary row = JobSummary::make("id" + std::to_string(i), "Title " + std::to_string(i),
                                          JobSummary::State::running);
        row.bytes = 1000 * i;
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(ModelJobListTest, KeepsThePublishedRowsOnlyWhileNothingInThemChanged) {
    const ModelJobList published(jobListRows(3));
    const JobSummary* firstRow = &published.front();

    const ModelJobList same = ModelJobList::keepingUnchanged(published, jobListRows(3));
    EXPECT_TRUE(same.sameRows(published));
    EXPECT_EQ(&same.front(), firstRow) << "equal rows must not be published again";

    struct Change {
        const char* name;
        std::vector<JobSummary> rows;
    };
    std::vector<Change> changes{{"progress of one row", jobListRows(3)},
                                {"a row added", jobListRows(4)},
                                {"a row removed", jobListRows(2)},
                                {"no rows left", {}}};
    changes[0].rows[1].bytes = 1'500;
    for (Change& change : changes) {
        const std::vector<JobSummary> expected = change.rows;
        const ModelJobList next = ModelJobList::keepingUnchanged(published, std::move(change.rows));
        EXPECT_FALSE(next.sameRows(published)) << change.name;
        EXPECT_EQ(next, expected) << change.name;
        // Whoever holds the old list still reads it as it was.
        EXPECT_EQ(&published.front(), firstRow) << change.name;
        EXPECT_EQ(published, jobListRows(3)) << change.name;
    }
}

TEST(ModelJobListTest, ReadsLikeTheVectorItHolds) {
    const ModelJobList none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_TRUE(none.sameRows(ModelJobList(std::vector<JobSummary>{}))) << "every empty list is the same";

    const ModelJobList listed(jobListRows(2));
    std::vector<std::string> ids;
    for (const JobSummary& job : listed) ids.push_back(job.jobId);
    EXPECT_EQ(ids, (std::vector<std::string>{"id0", "id1"}));
    EXPECT_EQ(listed[1].jobId, "id1");
    EXPECT_EQ(listed.back().jobId, "id1");
    const std::vector<JobSummary>& rows = listed;
    EXPECT_EQ(&rows, &listed.rows());
    // Equal rows in two lists compare equal without being the same rows.
    const ModelJobList copy(jobListRows(2));
    EXPECT_EQ(copy, listed);
    EXPECT_FALSE(copy.sameRows(listed));
}

}  // namespace
}  // namespace tavro
