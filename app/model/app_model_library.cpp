// The library's batch commands that say what they left undone.

#include <optional>
#include <string>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_model_jobs.h"
#include "core/model/engine_error.h"

namespace tavro {

void AppModel::removeLibraryHistoryReporting(const JobSummary& job, CommandResult done) {
    // The background step works on its own copies of the queue handle and the row, so it reads
    // nothing of the model off the GUI thread.
    auto queue = queue_;
    inBackground(
        [queue, job]() -> std::optional<std::string> {
            try {
                if (const auto refusal = queue->removeLibraryHistory(job)) return refusal->message();
            } catch (...) {
                // Counted as not removed; the batch goes on.
                return JobCommandMessages::notChanged(1, JobCommandMessages::removed);
            }
            // No refusal is not taken as proof: a row still listed with the same id and revision
            // yields "1 download was not removed.", while the same id at another revision does not
            // count.
            for (const JobSummary& row : queue->list(false)) {
                if (row.jobId == job.jobId && row.desktopRevision == job.desktopRevision)
                    return JobCommandMessages::notChanged(1, JobCommandMessages::removed);
            }
            return std::nullopt;
        },
        [this, done = std::move(done)](std::optional<std::string> refusal) mutable {
            // Refreshing comes first on every outcome, so `done` runs once the lists have been
            // updated; an absent value tells it the row is gone.
            refresh([done = std::move(done), refusal = std::move(refusal)] {
                if (done) done(refusal);
            });
        });
}

}  // namespace tavro
