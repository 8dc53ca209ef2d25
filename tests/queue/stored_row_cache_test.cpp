// Kept redacted copies and file bytes must never outlive the row they were
// made from: every answer equals the one computed afresh.

#include "core/queue/stored_row_cache.h"

#include <gtest/gtest.h>

#include "core/queue/jobs_file.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using testkit::sampleQueueRow;

std::vector<JobSummary> sampleRows() {
    // The cookie gives the first row a secret, so its redacted copy is tested on a row that holds
    // one.
    auto secret = sampleQueueRow("a", State::running);
    secret.capture->source.cookie = "session=secret";
    return {secret, sampleQueueRow("b", State::done), sampleQueueRow("c", State::waiting)};
}

TEST(StoredRowCacheTest, AnswersEqualFreshWorkAfterEveryKindOfChange) {
    JobRows rows;
    rows.assign(sampleRows());
    StoredRowCache cache;
    // Reads through the one shared cache, so each call also fills it with the entries that the
    // next change must make stale.
    const auto check = [&] {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(cache.redacted(rows, i), rows.items()[i].redacted()) << i;
            EXPECT_EQ(cache.stored(rows, i), encodeStoredRow(rows.items()[i])) << i;
        }
        EXPECT_EQ(cache.encodeJobsFile(rows, rows.items()), encodeJobsFile(rows.items()));
    };
    check();

    rows.modify(0, [](JobSummary& row) { row.bytes = 10; });  // progress
    check();
    rows.modify(1, [](JobSummary& row) { row.message = "Saved"; });
    check();
    // Moves rows to other positions and gives two rows the id "b", so neither position nor id
    // alone is enough to find the right kept copy.
    rows.modifyAll([](std::vector<JobSummary>& items) {
        std::swap(items[0], items[2]);
        items.push_back(sampleQueueRow("b", State::error));  // a duplicate id
    });
    check();
    rows.assign(sampleRows());
    check();
    // No reads happen between these changes; the check after them must see bytes at 299.
    for (int i = 0; i < 300; ++i) rows.modify(0, [i](JobSummary& row) { row.bytes = i; });  // old entries dropped
    check();
}

TEST(StoredRowCacheTest, AProposedListReusesOnlyRowsEqualToTheCurrentOnes) {
    JobRows rows;
    rows.assign(sampleRows());
    // Filled from the current rows first, so the proposed list meets kept bytes.
    StoredRowCache cache;
    (void)cache.encodeJobsFile(rows, rows.items());

    std::vector<JobSummary> proposed = rows.items();
    proposed[1].queueId = "Q";
    proposed.push_back(sampleQueueRow("new", State::waiting));
    // Shifts the rest forward: the list is now the changed b, c and new. Only c equals a current
    // row, and it sits at index 1 instead of 2.
    proposed.erase(proposed.begin());
    EXPECT_EQ(cache.encodeJobsFile(rows, proposed), encodeJobsFile(proposed));
    // The proposed list decides the output, even while the current rows are not empty.
    EXPECT_EQ(cache.encodeJobsFile(rows, {}), "[]");
}

}  // namespace
}  // namespace tavro
