// The model's refresh: the queue's picture taken and split into the two job
// lists off the GUI thread, applied on it in one stretch unless a later
// refresh has begun meanwhile, then each newly completed download acted on
// once.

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
    const std::uint64_t revision = ++refreshRevision_;
    auto queue = queue_;
    auto snapshot = options_.snapshot;
    inBackground(
        [queue, snapshot] {
            Fetched fetched;
            fetched.snapshot = snapshot ? snapshot(*queue) : queue->localSnapshot();
            fetched.lists = partitionJobs(fetched.snapshot.jobs);
            return fetched;
        },
        [this, revision, done = std::move(done)](Fetched fetched) mutable {
            applyRefresh(revision, std::move(fetched.snapshot), std::move(fetched.lists), std::move(done));
        });
}

void AppModel::applyRefresh(std::uint64_t revision, LocalQueueSnapshot snapshot, JobLists lists,
                            std::function<void()> done) {
    // A later refresh has begun: its picture is newer, and it will see the
    // completions of this one. Whoever waits on this one (a command's
    // completion) hears once that newer picture is shown, so what the
    // command changed is in the lists when it is told it ended.
    if (revision != refreshRevision_) {
        if (!done) return;
        if (appliedRefreshRevision_ > revision)
            done();
        else
            owedRefreshCalls_.push_back(std::move(done));
        return;
    }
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
    appliedRefreshRevision_ = revision;

    const auto completions = snapshot.newlySettledCompletions(knownCompletions_);
    for (const auto& completion : completions) {
        if (completion.canPlay) settleCompletion(completion);
    }
    announce();

    std::vector<std::function<void()>> owed;
    owed.swap(owedRefreshCalls_);
    for (auto& call : owed) call();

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
