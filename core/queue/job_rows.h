#pragma once
// The queue's job rows in queue order, with the desktop revision of each.
// A desktop revision is a UUID that stays the same while a row's placement
// and identity stay the same (state, path, title, links, schedule id,
// destination, queue, category, admitted folder, and the capture's source,
// selection and output) and is renewed when any of them changes; desktop
// clients quote it to target rows in workspace edits, so an edit aimed at a
// row that has since moved on is refused instead of hitting the wrong thing.
// Progress, messages, speeds and check results change no revision.
//
// Every change of the rows goes through assign() or modify(), which keep the
// revisions. When a job id occurs more than once, its first row decides the
// revision and every row with the id is listed with it.
//
// The rows are packed JobRow values in a JobRowList: list() hands out the
// current rows in one pointer copy, and a change of one row copies one block
// of pointers, so pictures taken for other threads never hold up a change.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/job_summary.h"
#include "core/model/packed_job_summary.h"
#include "core/queue/job_row_list.h"

namespace tavro {

class JobRows {
public:
    // The rows as they are now; a copy that later changes leave alone.
    const JobRowList& list() const { return list_; }
    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }

    const JobRowPtr& row(std::size_t index) const { return list_[index]; }
    // The row at `index`, unpacked.
    JobSummary at(std::size_t index) const { return list_.at(index); }
    // Every row unpacked: for small queues and tests.
    std::vector<JobSummary> summaries() const { return list_.summaries(); }

    // The desktop revision of a current row's job id.
    // A view of the row's own text: valid while the row is.
    std::optional<std::string_view> revision(std::string_view jobId) const;
    // How many different job ids the rows have.
    std::size_t distinctIds() const { return firstIndex_.size(); }
    // How many rows are in `state`, known without looking at any row.
    std::size_t countIn(JobSummary::State state) const { return stateCounts_[static_cast<std::size_t>(state)]; }

    // Changes whenever the row at `index` changes in any field.
    std::uint64_t version(std::size_t index) const { return list_[index]->version(); }

    // The position of the first row with the id.
    std::optional<std::size_t> indexOf(std::string_view jobId) const;
    // The first row with the id, unpacked.
    std::optional<JobSummary> find(std::string_view jobId) const;
    // The positions of every row with the id, in order.
    std::vector<std::size_t> indexesOf(std::string_view jobId) const;
    // The rows without those of the id, found by position rather than by
    // reading every row.
    JobRowList without(std::string_view jobId) const;

    // Replaces the whole list. A row keeps its revision when the old list's
    // first row with its id had the same revision fields; every other row
    // gets a fresh one; revisions of ids no longer present are dropped.
    void assign(JobRowList rows);
    void assign(const std::vector<JobSummary>& rows) { assign(JobRowList(rows)); }

    // Changes the row at `index` (repacking that row alone, so a progress
    // update stays cheap at any number of rows) with the same revision rule
    // as assign(). A change that leaves the row as it was changes nothing.
    template <typename Change>
    void modify(std::size_t index, Change&& change) {
        const JobSummary before = list_.at(index);
        JobSummary after = before;
        std::forward<Change>(change)(after);
        replace(index, before, std::move(after));
    }

    // Changes only the progress counters of the row at `index`: nothing is
    // unpacked, and the row keeps its revision (progress is none of the
    // revision's fields). Counters equal to the row's change nothing.
    void setProgress(std::size_t index, const PackedJobSummary::Progress& progress);

    // `row` as append() adds it: with the revision assign() would give it at
    // the end of these rows.
    JobRowPtr rowForEnd(const JobSummary& row) const;
    // Adds a row made by rowForEnd() of these same rows at the end, at a cost
    // that does not grow with the number of rows (the lists handed out
    // before keep their rows and blocks).
    void append(JobRowPtr row);

    // Forgets every revision and gives every row a fresh one: a restore
    // starts over.
    void reset(JobRowList rows);
    void reset(const std::vector<JobSummary>& rows) { reset(JobRowList(rows)); }

    // Equal in every field that the desktop revision follows.
    static bool sameRevisionFields(const JobSummary& a, const JobSummary& b);

private:
    static constexpr std::size_t stateCount = static_cast<std::size_t>(JobSummary::State::error) + 1;

    void replace(std::size_t index, const JobSummary& before, JobSummary after);
    // Puts `made` (a row of the same id) at `index`, keeping the counts and
    // the index of first rows right.
    void put(std::size_t index, JobRowPtr made);
    // assign() for lists without repeated ids: false, changing nothing, when
    // it cannot tell.
    bool assignChangedRange(JobRowList& rows);
    void assignAll(JobRowList rows);

    JobRowList list_;
    // Job id (viewed in its row, which the list keeps alive) to the position
    // of its first row.
    std::unordered_map<std::string_view, std::size_t> firstIndex_;
    // Some job id occurs more than once.
    bool duplicates_ = false;
    // Rows per state, indexed by the state's value.
    std::array<std::size_t, stateCount> stateCounts_{};
};

}  // namespace tavro
