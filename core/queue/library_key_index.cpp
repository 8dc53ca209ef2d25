#include "core/queue/library_key_index.h"

#include <variant>
#include <vector>

#include "core/model/library_key.h"
#include "core/queue/row_list_change.h"

namespace tavro {

LibraryKeyIndex::LibraryKeyIndex(JobRowList rows) : rows_(std::move(rows)) {
    for (const auto& row : rows_) count(*row, 1);
}

void LibraryKeyIndex::follow(const JobRowList& rows) {
    const RowListChange change = RowListChange::between(rows_, rows);
    if (change.unchanged(rows_.size())) {
        rows_ = rows;
        return;
    }
    // The old rows that no run keeps are gone (removed, or replaced by a
    // row among the new ones); the new ones are counted in their stead. A
    // run may also keep an old row in the place of another row with the
    // same contents, so an old row counts as often as runs keep it. When the
    // runs keep every old row once, in order (rows appended, as each
    // admission does), only the new rows need counting: no pass over the
    // library with the queue's lock held.
    std::size_t next = 0;
    bool inOrder = true;
    for (const auto& piece : change.pieces) {
        if (const auto* run = std::get_if<RowListChange::Run>(&piece)) {
            inOrder = inOrder && run->start == next;
            next = run->start + run->count;
        }
    }
    if (!inOrder || next != rows_.size()) {
        std::vector<int> kept(rows_.size(), 0);
        for (const auto& piece : change.pieces) {
            if (const auto* run = std::get_if<RowListChange::Run>(&piece)) {
                for (std::size_t i = run->start; i < run->start + run->count; ++i) ++kept[i];
            }
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i] != 1) count(*rows_[i], kept[i] - 1);
        }
    }
    for (const auto& piece : change.pieces) {
        if (const auto* row = std::get_if<JobRowPtr>(&piece)) count(**row, 1);
    }
    rows_ = rows;
}

bool LibraryKeyIndex::holds(std::string_view key) const { return holders_.contains(std::string(key)); }

void LibraryKeyIndex::count(const JobRow& row, int delta) {
    if (row.state() == JobSummary::State::error) return;
    for (std::string& key : Completeness::keys(row.summary())) {
        if (delta > 0) {
            holders_[std::move(key)] += delta;
            continue;
        }
        const auto found = holders_.find(key);
        if (found != holders_.end() && (found->second += delta) <= 0) holders_.erase(found);
    }
}

}  // namespace tavro
