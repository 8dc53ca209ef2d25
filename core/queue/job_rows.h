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
// Each row also carries a content version that changes with any change of
// the row at all, so work derived from a row alone (its redacted copy, its
// bytes in the job file) can be kept until the row changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/model/job_summary.h"

namespace tavro {

class JobRows {
public:
    const std::vector<JobSummary>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

    // The desktop revision of a current row's job id.
    const std::string* revision(std::string_view jobId) const;
    const std::unordered_map<std::string, std::string>& revisions() const { return revisions_; }

    // Changes whenever the row at `index` changes in any field; equal
    // versions mean equal rows.
    std::uint64_t version(std::size_t index) const { return versions_[index]; }

    // The position of the first row with the id.
    std::optional<std::size_t> indexOf(std::string_view jobId) const;
    const JobSummary* find(std::string_view jobId) const;

    // Replaces the whole list. A row keeps its revision when the old list's
    // first row with its id had the same revision fields; every other row
    // gets a fresh one; revisions of ids no longer present are dropped.
    void assign(std::vector<JobSummary> rows);

    // Changes the row at `index` in place (without copying the list, so a
    // progress update stays cheap at thousands of rows) with the same
    // revision rule as assign().
    template <typename Change>
    void modify(std::size_t index, Change&& change) {
        JobSummary before = items_.at(index);
        std::forward<Change>(change)(items_[index]);
        changed(index, before);
    }

    // Changes the list as a whole (insertions, removals, reordering, several
    // rows at once).
    template <typename Change>
    void modifyAll(Change&& change) {
        std::vector<JobSummary> rows = items_;
        std::forward<Change>(change)(rows);
        assign(std::move(rows));
    }

    // Forgets every revision and gives every row a fresh one: a restore
    // starts over.
    void reset(std::vector<JobSummary> rows);

    // Equal in every field that the desktop revision follows.
    static bool sameRevisionFields(const JobSummary& a, const JobSummary& b);

private:
    void changed(std::size_t index, const JobSummary& before);

    std::vector<JobSummary> items_;
    std::vector<std::uint64_t> versions_;
    std::uint64_t lastVersion_ = 0;
    // Job id to the desktop revision of its first row.
    std::unordered_map<std::string, std::string> revisions_;
    // Job id to the position of its first row.
    std::unordered_map<std::string, std::size_t> firstIndex_;
};

}  // namespace tavro
