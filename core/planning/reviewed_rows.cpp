/*
 * Picks the jobs a review takes and checks their number and ids before the result leaves, so a
 * caller gets a usable list or an exception.
 */
#include "core/planning/reviewed_rows.h"

#include <set>
#include <string_view>

namespace tavro {

std::vector<const JobSummary*> takeReviewedJobs(const std::vector<JobSummary>& jobs,
                                                const std::function<bool(const JobSummary&)>& eligible,
                                                std::size_t maximum) {
    // Points into `jobs`, so the result lasts only while that vector stays unchanged.
    std::vector<const JobSummary*> taken;
    for (const auto& job : jobs)
        if (eligible(job)) taken.push_back(&job);
    if (taken.empty()) throw ReviewedRowsError::empty;
    if (taken.size() > maximum) throw ReviewedRowsError::tooManyJobs;
    std::set<std::string_view> ids;
    for (const auto* job : taken)
        if (!ids.insert(job->jobId).second) throw ReviewedRowsError::duplicateIdentity;
    return taken;
}

}  // namespace tavro
