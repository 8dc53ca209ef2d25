// The model's shared job lists: a refresh that finds the same rows keeps
// the list the views hold, so they can tell by identity that nothing in it
// changed; any changed field, added or removed row gives a new list, and
// the old one stays whole for whoever still holds it.

#include "app/model/model_job_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/counted_rows.h"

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

TEST(ModelJobListTest, APicturesRowsAreUnpackedOnlyWhenReadAndKnownByTheirVersions) {
    using testkit::CountedList;
    const CountedList picture(jobListRows(5));
    const ModelJobList listed(picture.list, {4, 0, 2});
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed.jobId(0), "id4");
    EXPECT_EQ(listed.state(1), JobSummary::State::running);
    EXPECT_EQ(listed.indexOf("id2"), std::optional<std::size_t>(2));
    EXPECT_EQ(listed.indexOf("id1"), std::nullopt);
    EXPECT_EQ(picture.unpacked(), 0) << "ids and states are read without unpacking a row";

    const JobSummary& first = listed[0];
    EXPECT_EQ(first.jobId, "id4");
    EXPECT_EQ(&listed[0], &first) << "a row read is kept, so what was handed out stays valid";
    EXPECT_EQ(listed.copy(0), first);
    EXPECT_EQ(picture.unpacked(), 1);
    EXPECT_EQ(listed.copy(1).jobId, "id0");
    EXPECT_EQ(listed.copy(1).jobId, "id0");
    EXPECT_EQ(picture.unpacked(), 3) << "a copy keeps nothing";

    // The next picture: the same rows under the same versions, the same
    // rows under new versions (another workspace), and one changed row.
    const CountedList again(jobListRows(5));
    EXPECT_TRUE(ModelJobList::keepingUnchanged(listed, again.list, {4, 0, 2}).sameRows(listed));
    EXPECT_EQ(again.unpacked(), 0) << "equal versions are equal rows";

    const CountedList renumbered(jobListRows(5), {11, 12, 13, 14, 15});
    EXPECT_TRUE(ModelJobList::keepingUnchanged(listed, renumbered.list, {4, 0, 2}).sameRows(listed));

    std::vector<JobSummary> changedRows = jobListRows(5);
    changedRows[2].bytes = 7;
    const CountedList changed(changedRows, {1, 2, 30, 4, 5});
    const ModelJobList next = ModelJobList::keepingUnchanged(listed, changed.list, {4, 0, 2});
    EXPECT_FALSE(next.sameRows(listed));
    EXPECT_EQ(changed.unpacked(), 1) << "only the row whose version moved is compared";
    EXPECT_EQ(next[2].bytes, std::optional<std::int64_t>(7));
    EXPECT_EQ(listed[2].bytes, std::optional<std::int64_t>(2000)) << "the old list reads as it was";
    EXPECT_FALSE(ModelJobList::keepingUnchanged(listed, changed.list, {4, 0}).sameRows(listed));

    // The whole vector, when asked for, holds the same rows; what was handed
    // out before stays where it was.
    const std::vector<JobSummary>& rows = listed;
    EXPECT_EQ(rows, (std::vector<JobSummary>{jobListRows(5)[4], jobListRows(5)[0], jobListRows(5)[2]}));
    EXPECT_EQ(&listed.rows(), &rows);
    EXPECT_EQ(first.jobId, "id4");
    EXPECT_EQ(listed, rows);
}

TEST(ModelJobListTest, FindsTheSameJobByIdAndLinksInTheFirstListThatHoldsIt) {
    std::vector<JobSummary> rows = jobListRows(3);
    rows[1].pageURL = "https://video.example/watch?v=1";
    const testkit::CountedList picture(rows);
    const ModelJobList active(picture.list, {0});
    const ModelJobList library(picture.list, {1, 2});

    EXPECT_EQ(findJob({&active, &library}, rows[1]), std::optional<JobSummary>(rows[1]));
    EXPECT_EQ(picture.unpacked(), 1) << "only the row of the id is unpacked";
    JobSummary moved = rows[1];
    moved.pageURL = "https://video.example/watch?v=2";
    EXPECT_EQ(findJob({&active, &library}, moved), std::nullopt) << "another page is another job";
    EXPECT_EQ(findJob({&active}, rows[2]), std::nullopt);
}

}  // namespace
}  // namespace tavro
