#pragma once
// What the reviewed batches (download controls, saved downloads, the
// library) share: which rows a review takes, and the order of titles.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/model/job_summary.h"
#include "core/util/text.h"

namespace tavro {

enum class ReviewedRowsError { empty, tooManyJobs, duplicateIdentity };

// The jobs that `eligible` takes, in the queue's order. Throws
// ReviewedRowsError when none is taken, more than `maximum` are, or two
// taken rows share a job id (a review could not tell them apart).
std::vector<const JobSummary*> takeReviewedJobs(const std::vector<JobSummary>& jobs,
                                                const std::function<bool(const JobSummary&)>& eligible,
                                                std::size_t maximum);

// Orders rows by `title` (numbers by value, case ignored), keeping the
// review's order among equal titles.
template <class Row, class Title>
void sortByTitle(std::vector<Row>& rows, bool ascending, Title title) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        const int order = text::compareNumeric(title(a), title(b));
        return ascending ? order < 0 : order > 0;
    });
}

}  // namespace tavro
