// Copies of a row list share their rows and never see each other's
// changes; a change between two lists replays through the journal's own
// form to the very list it was taken from.

#include "core/queue/job_row_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/queue/jobs_journal.h"
#include "core/queue/row_list_change.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;
using testkit::sampleQueueRow;

// Builds lists of rows whose ids carry their positions ("r0", "r1" and so on), changes copies of
// them, and compares the ids that idsOf reads back, in order, with ids worked out separately.
// Shared prefixes and suffixes are measured against a copy taken before the change. The change
// tests go one step further: a before list and an after list become a RowListChange, then a
// journal line, then a list again, which must equal the after list. Sizes are derived from
// JobRowList::blockSize, so that changes land on both sides of block edges.
JobRowList numberedRows(std::size_t count) {
    std::vector<JobSummary> rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back(sampleQueueRow("r" + std::to_string(i), State::done));
    return JobRowList(rows);
}

// Copies each id into a string of its own, so a result taken before a change can still be compared
// after the rows have been replaced or removed.
std::vector<std::string> idsOf(const JobRowList& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.emplace_back(row->jobId());
    return ids;
}

TEST(JobRowListTest, ACopyKeepsItsRowsWhateverTheOriginalDoes) {
    // Sizes around a block's edge.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, JobRowList::blockSize - 1, JobRowList::blockSize,
                                    JobRowList::blockSize * 2 + 3}) {
        SCOPED_TRACE(count);
        JobRowList rows = numberedRows(count);
        const JobRowList picture = rows;
        const std::vector<std::string> before = idsOf(picture);
        rows.push_back(sampleQueueRow("new", State::queued));
        // With one row the last row is also r0: renaming it would leave eraseIf nothing to remove.
        // With none, count - 1 would wrap around.
        if (count > 1) rows.set(count - 1, sampleQueueRow("changed", State::error));
        rows.eraseIf([](const JobRowPtr& row) { return row->jobId() == "r0"; });
        EXPECT_EQ(idsOf(picture), before);
        EXPECT_EQ(picture.size(), count);
        // One row is added and r0 removed, so the size comes back to count; an empty list has no
        // r0 to lose and ends with just the new row.
        EXPECT_EQ(rows.size(), count == 0 ? 1u : count);
        EXPECT_EQ(idsOf(rows).back(), "new");
        EXPECT_TRUE(picture.sameRows(picture));
        // Removing r0 shifts the rest forward, so the two lists differ from index 0 even though
        // they still have rows in common.
        EXPECT_EQ(picture.commonPrefix(rows), 0u);
    }
}

TEST(JobRowListTest, TheCommonPrefixEndsAtTheFirstRowThatDiffers) {
    JobRowList rows = numberedRows(JobRowList::blockSize * 3);
    const JobRowList picture = rows;
    EXPECT_EQ(picture.commonPrefix(rows), rows.size());
    // Row 7 of the second block: the prefix has to count one whole block and then stop partway
    // into the next.
    rows.set(JobRowList::blockSize + 7, sampleQueueRow("x", State::done));
    EXPECT_EQ(picture.commonPrefix(rows), JobRowList::blockSize + 7);
    EXPECT_FALSE(picture.sameRows(rows));
    JobRowList longer = picture;
    longer.push_back(sampleQueueRow("y", State::done));
    // A prefix can't be longer than the shorter list, so an appended row leaves it at the old
    // size.
    EXPECT_EQ(picture.commonPrefix(longer), picture.size());
}

// Each kind of change the queue makes, replayed from its journal line.
// Removals anywhere, around the edges of blocks: the rows left are the
// right ones in order, the blocks before the first removal stay shared with
// the copy taken before, and the copy still reads as it was.
TEST(JobRowListTest, RemovingRowsKeepsTheOthersInOrderAndSharesTheBlocksBeforeTheFirstRemoval) {
    constexpr std::size_t block = JobRowList::blockSize;
    const std::size_t count = block * 3 + 5;
    // Positions in each case must be in ascending order, since front() and back() are taken below
    // as the first and last removal. The final case removes both ends of the short last block,
    // which has five rows.
    const std::vector<std::vector<std::size_t>> cases = {
        {}, {0}, {block - 1}, {block}, {block + 1, block * 2}, {count - 1}, {5, count - 1}, {block * 3, block * 3 + 4}};
    for (const auto& removed : cases) {
        SCOPED_TRACE(::testing::PrintToString(removed));
        JobRowList rows = numberedRows(count);
        const JobRowList picture = rows;
        // Counts the calls of the predicate and so stands for the row's position; this works only
        // if eraseIf visits the rows in order, once each.
        std::size_t at = 0;
        const std::size_t gone = rows.eraseIf(
            [&](const JobRowPtr&) { return std::find(removed.begin(), removed.end(), at++) != removed.end(); });
        EXPECT_EQ(gone, removed.size());
        EXPECT_EQ(at, count) << "every row is seen once";
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i)
            if (std::find(removed.begin(), removed.end(), i) == removed.end()) expected.push_back("r" + std::to_string(i));
        EXPECT_EQ(idsOf(rows), expected);
        EXPECT_EQ(rows.size(), expected.size());
        EXPECT_EQ(idsOf(picture).size(), count);
        const std::size_t first = removed.empty() ? count : removed.front();
        EXPECT_EQ(picture.commonPrefix(rows), first);
        // Only rows after the last removal line up from the end: removing block + 1 and block * 2
        // leaves 3 * block + 4 - 2 * block, that is block + 4.
        EXPECT_EQ(picture.commonSuffix(rows, count), removed.empty() ? count : count - 1 - removed.back());
        // The list keeps growing as a list whose blocks are full.
        rows.push_back(sampleQueueRow("end", State::queued));
        EXPECT_EQ(idsOf(rows).back(), "end");
        EXPECT_EQ(rows[rows.size() - 1]->jobId(), "end");
    }
}

TEST(RowListChangeTest, EveryKindOfChangeReplaysToTheListItCameFrom) {
    struct Case {
        const char* change;
        std::function<JobRowList(JobRowList)> apply;
        std::size_t maxPieces;  // how compact the change is
    };
    // The cases below index rows 300 and 400 directly, so n must be above 400; a blockSize under
    // 196 would put row 400 out of range.
    const std::size_t n = JobRowList::blockSize * 2 + 10;
    const Case cases[] = {
        {"nothing", [](JobRowList r) { return r; }, 1},
        {"one row in place", [](JobRowList r) { r.set(300, sampleQueueRow("r300", State::error)); return r; }, 3},
        {"appended",
         [](JobRowList r) {
             r.push_back(sampleQueueRow("a", State::queued));
             r.push_back(sampleQueueRow("b", State::queued));
             return r;
         },
         3},
        {"removed in the middle",
         [](JobRowList r) {
             r.eraseIf([](const JobRowPtr& row) { return row->jobId() == "r100"; });
             return r;
         },
         2},
        {"two rows swapped",
         [](JobRowList r) {
             // Held before row 5 is overwritten, as the second set still needs the old row.
             const JobRowPtr first = r[5];
             r.set(5, r[400]);
             r.set(400, first);
             return r;
         },
         5},
        {"every other row removed",
         [](JobRowList r) {
             std::size_t i = 0;
             r.eraseIf([&](const JobRowPtr&) { return i++ % 2 == 0; });
             return r;
         },
         n},
        {"all removed", [](JobRowList) { return JobRowList(); }, 0},
        {"a row repeated",
         [](JobRowList r) {
             // Appends the very same row, so r0 is listed twice and an id alone no longer tells
             // which position is meant.
             r.push_back(r[0]);
             return r;
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const JobRowList before = numberedRows(n);
        // apply takes its list by value, which leaves before untouched as the base for the replay.
        const JobRowList after = c.apply(before);
        const RowListChange change = RowListChange::between(before, after);
        // An upper bound: one row replaced in place needs at most the rows kept before it, the new
        // row and the rows kept after it, so 3.
        EXPECT_LE(change.pieces.size(), c.maxPieces);
        // Only the first case may count as unchanged; "all removed" has no pieces at all and must
        // still count as a change.
        EXPECT_EQ(change.unchanged(before.size()), after.sameRows(before));

        const std::string line = journalChangeLine(change);
        const JobsJournalContents read = readJobsJournal(journalHeaderLine("") + line);
        // Stops the test here if the line was not read back, since lines[0] is used next.
        ASSERT_EQ(read.lines.size(), 1u);
        const JobRowList replayed = applyJournalChange(before, read.lines[0].json);
        // Compared by content, not with sameRows: rows that travelled through the journal's text
        // are built anew and are not the same objects.
        EXPECT_EQ(replayed.summaries(), after.summaries());
    }
}

TEST(RowListChangeTest, AChangeThatDoesNotFitTheRowsIsRefused) {
    const JobRowList rows = numberedRows(3);
    // Among these are a range reaching past the three rows, a range with one number, a piece that
    // is neither range nor row, a row without an id and a negative start.
    for (const char* json : {R"({"rows":[[0,4]]})", R"({"rows":[[2,2]]})", R"({"rows":[[0]]})",
                             R"({"rows":["x"]})", R"({"rows":[{"title":"no id"}]})", R"({"rows":[[-1,1]]})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(applyJournalChange(rows, json), JobsFileDecodeError);
    }
}

}  // namespace
}  // namespace tavro
