/*
 * Tallies the model's two job lists in a single pass each and words the totals as one fixed
 * sentence.
 */
#include "app/shortcuts/check_tavro_downloads_intent.h"

namespace tavro {

std::string CheckTavroDownloadsIntent::sentence(const ShortcutModelPort::JobLists& lists) {
    std::size_t active = 0, saved = 0, completed = 0, failed = 0;
    // Held jobs count as saved only: three active jobs with one held give "2 active, 1 saved".
    for (const auto& job : lists.activeJobs) ++(isHeld(job.state) ? saved : active);
    for (const auto& job : lists.libraryJobs) {
        // Library jobs in other states are not counted.
        if (job.state == JobSummary::State::done) ++completed;
        if (job.state == JobSummary::State::error) ++failed;
    }
    return std::to_string(active) + " active, " + std::to_string(saved) + " saved, " + std::to_string(completed) +
           " completed, " + std::to_string(failed) + " failed.";
}

std::string CheckTavroDownloadsIntent::perform(ShortcutModelPort& model) const { return sentence(model.jobLists()); }

}  // namespace tavro
