#pragma once
// How one list of job rows became another, in the terms the job file's
// journal stores: the new list as pieces in order, each either a run of
// rows of the old list (by position) or a row the old list did not have.
// Rows are told apart by identity (the same JobRow object), so an unchanged
// row costs two numbers at most, whatever it holds, and a change of one row
// in a long list is three pieces. A row in its old place that is another
// object with the same packed contents also counts as unchanged.

#include <cstddef>
#include <variant>
#include <vector>

#include "core/queue/job_row_list.h"

namespace tavro {

struct RowListChange {
    // Rows [start, start + count) of the old list.
    struct Run {
        std::size_t start = 0;
        std::size_t count = 0;
        bool operator==(const Run&) const = default;
    };
    using Piece = std::variant<Run, JobRowPtr>;

    std::vector<Piece> pieces;

    // The new list is the old one.
    bool unchanged(std::size_t oldSize) const;

    // The change from `before` to `after`. Cheap when the two share most of
    // their blocks (a row changed in place, rows appended); a change that
    // moves rows costs one pass over the rows between the first and the
    // last that moved.
    static RowListChange between(const JobRowList& before, const JobRowList& after);
};

}  // namespace tavro
