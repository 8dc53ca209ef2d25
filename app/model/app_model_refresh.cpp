// The model's refresh: the queue's picture taken and split into the two job
// lists off the GUI thread, applied on it in one stretch, then each newly
// completed download acted on once. One picture is taken at a time; asks
// that arrive meanwhile are served by one more picture afterwards. (Had each
// ask taken its own picture and a newer one voided an older, a queue that
// changes faster than a picture is taken, as with hundreds of rows and
// running downloads on a loaded machine, would never show one.)

#include <unistd.h>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_settings.h"
#include "core/queue/local_playback.h"

namespace tavro {

namespace {

struct Fetched {
    LocalQueueSnapshot snapshot;
    JobLists lists;
};

// Assigns only a changed value, so observers hear of real changes only.
template <typename T>
bool assignChanged(T& current, T&& next) {
    if (current == next) return false;
    current = std::move(next);
    return true;
}

bool sameJob(const JobSummary& a, const JobSummary& b) {
    return a.jobId == b.jobId && a.sourceURL == b.sourceURL && a.pageURL == b.pageURL;
}

}  // namespace

void AppModel::refresh(std::function<void()> done) {
    ++refreshRevision_;
    if (done) refreshWaiters_.push_back(std::move(done));
    if (takingRefreshPicture_) {
        refreshAsked_ = true;
        return;
    }
    takeRefreshPicture();
}

void AppModel::takeRefreshPicture() {
    takingRefreshPicture_ = true;
    refreshAsked_ = false;
    // Whoever asked until now hears once this picture is shown: it is taken
    // after their change.
    std::vector<std::function<void()>> waiters;
    waiters.swap(refreshWaiters_);
    auto queue = queue_;
    auto snapshot = options_.snapshot;
    inBackground(
        [queue, snapshot] {
            Fetched fetched;
            fetched.snapshot = snapshot ? snapshot(*queue) : queue->localSnapshot();
            fetched.lists = partitionJobs(fetched.snapshot.jobs);
            return fetched;
        },
        [this, waiters = std::move(waiters)](Fetched fetched) mutable {
            takingRefreshPicture_ = false;
            std::function<void()> done;
            if (!waiters.empty()) {
                done = [waiters = std::move(waiters)] {
                    for (const auto& waiter : waiters) waiter();
                };
            }
            applyRefresh(std::move(fetched.snapshot), std::move(fetched.lists), std::move(done));
            if (refreshAsked_ && !takingRefreshPicture_) takeRefreshPicture();
        });
}

void AppModel::applyRefresh(LocalQueueSnapshot snapshot, JobLists lists, std::function<void()> done) {
    assignChanged(state_.workspace, DownloadWorkspace(snapshot.workspace));
    assignChanged(state_.activeJobs, std::move(lists.active));
    assignChanged(state_.libraryJobs, std::move(lists.library));
    state_.checkingJobIds = snapshot.checkingJobIds;
    if (state_.inspecting && state_.inspectedJob) {
        if (inspectedLibraryGeneration_ == snapshot.libraryGeneration) {
            state_.inspectedJob.reset();
            for (const auto& job : snapshot.jobs) {
                if (sameJob(job, *state_.inspecting)) {
                    state_.inspectedJob = job;
                    break;
                }
            }
        } else {
            state_.inspectedJob.reset();
        }
    }
    assignChanged(state_.libraryGeneration, std::optional<std::string>(snapshot.libraryGeneration));

    const auto completions = snapshot.newlySettledCompletions(knownCompletions_);
    for (const auto& completion : completions) {
        if (completion.canPlay) settleCompletion(completion);
    }
    announce();

    if (completions.empty() || state_.subscriptions.empty()) {
        if (done) done();
        return;
    }
    auto manager = subscriptionManager_;
    inBackground(
        [manager] {
            manager->syncCompletedDownloads();
            return true;
        },
        [this, done = std::move(done)](bool) mutable { reloadSubscriptions(std::move(done)); });
}

void AppModel::settleCompletion(const LocalTransferCompletion& completion) {
    if (settings().revealOnComplete) reveal(completion.path);
    if (settings().playOnComplete && ::access(completion.path.c_str(), R_OK) == 0)
        play(completion.path, completion.title);
}

}  // namespace tavro
