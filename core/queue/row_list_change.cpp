#include "core/queue/row_list_change.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace tavro {
namespace {

class PieceWriter {
public:
    explicit PieceWriter(std::vector<RowListChange::Piece>& pieces) : pieces_(pieces) {}

    void old(std::size_t index) {
        if (!pieces_.empty()) {
            if (auto* run = std::get_if<RowListChange::Run>(&pieces_.back()); run && run->start + run->count == index) {
                ++run->count;
                return;
            }
        }
        pieces_.push_back(RowListChange::Run{index, 1});
    }
    void run(std::size_t start, std::size_t count) {
        if (count == 0) return;
        if (!pieces_.empty()) {
            if (auto* last = std::get_if<RowListChange::Run>(&pieces_.back()); last && last->start + last->count == start) {
                last->count += count;
                return;
            }
        }
        pieces_.push_back(RowListChange::Run{start, count});
    }
    void row(const JobRowPtr& row) { pieces_.push_back(row); }

private:
    std::vector<RowListChange::Piece>& pieces_;
};

}  // namespace

bool RowListChange::unchanged(std::size_t oldSize) const {
    if (oldSize == 0) return pieces.empty();
    if (pieces.size() != 1) return false;
    const auto* run = std::get_if<Run>(&pieces.front());
    return run && run->start == 0 && run->count == oldSize;
}

RowListChange RowListChange::between(const JobRowList& before, const JobRowList& after) {
    RowListChange change;
    PieceWriter out(change.pieces);
    const std::size_t n = before.size();
    const std::size_t m = after.size();
    const std::size_t prefix = before.commonPrefix(after);
    std::size_t suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix && before[n - 1 - suffix] == after[m - 1 - suffix]) ++suffix;

    out.run(0, prefix);
    const std::size_t oldEnd = n - suffix;
    const std::size_t newEnd = m - suffix;
    // Rows of the old middle by identity, looked up only once a row is not
    // where it was.
    std::optional<std::unordered_map<const JobRow*, std::size_t>> oldAt;
    const auto find = [&](const JobRowPtr& row) -> std::optional<std::size_t> {
        if (!oldAt) {
            oldAt.emplace();
            oldAt->reserve(oldEnd - prefix);
            for (std::size_t i = prefix; i < oldEnd; ++i) oldAt->try_emplace(before[i].get(), i);
        }
        const auto found = oldAt->find(row.get());
        if (found == oldAt->end()) return std::nullopt;
        return found->second;
    };
    const bool sameLength = oldEnd - prefix == newEnd - prefix;
    for (std::size_t i = prefix; i < newEnd; ++i) {
        const JobRowPtr& row = after[i];
        // A row made afresh with the same contents (a restore gives every
        // row a new revision, which the job file does not keep) is stored
        // as it was: the first save after a start writes no row again.
        if (sameLength && (before[i] == row || before[i]->packed() == row->packed())) {
            out.old(i);
        } else if (const auto index = find(row)) {
            out.old(*index);
        } else {
            out.row(row);
        }
    }
    out.run(oldEnd, suffix);
    return change;
}

}  // namespace tavro
