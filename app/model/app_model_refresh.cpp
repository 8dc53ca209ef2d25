// The model's refresh: the queue's picture taken and split into the two job
// lists off the GUI thread, each list compared there with the one shown (a
// list whose rows did not change is kept as it is, so the views see at once
// that nothing in it moved) and the newly settled completions picked out;
// then applied on the GUI thread in one stretch, and each newly completed
// download acted on once. One picture is taken at a time; asks that arrive
// meanwhile are served by one more picture afterwards. (Had each ask taken
// its own picture and a newer one voided an older, a queue that changes
// faster than a picture is taken, as with hundreds of rows and running
// downloads on a loaded machine, would never show one.)

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_settings.h"
#include "app/model/job_lists.h"
#include "app/model/transfer_news.h"
#include "core/queue/local_playback.h"

namespace tavro {

namespace {

// Assigns only a changed value, so observers hear of real changes only.
template <typename T>
bool assignChanged(T& current, T&& next) {
    if (current == next) return false;
    current = std::move(next);
    return true;
}

// The newest version among the rows of `lists`; absent when a row has none
// (rows held as they are).
std::optional<std::uint64_t> newestVersion(std::initializer_list<const ModelJobList*> lists) {
    std::uint64_t newest = 0;
    for (const ModelJobList* list : lists) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            const auto version = list->version(i);
            if (!version) return std::nullopt;
            newest = std::max(newest, *version);
        }
    }
    return newest;
}

// Whether `row` is a download's (it has its source link, and its capture
// until a finished file lets it go), not a file added to the library as it
// is.
bool isDownload(const JobSummary& row) { return row.sourceURL || row.capture; }

// The ids of the downloads that have ended since the last picture, as the
// status line tells of them: those it showed under way that have left the unfinished
// list, and, unless this is the first picture, those it never showed at all
// (a link admitted and failed between two pictures, as on a busy machine),
// which are downloads new to the library. Only the rows made since the last
// picture can be such (versions grow), so the library's ids are read only
// when one of those is new to the window; the library may hold tens of
// thousands, and only the rows found are unpacked.
std::vector<std::string> settledIds(const ModelJobList& before, const ModelJobList& beforeLibrary,
                                    const ModelJobList& active, const ModelJobList& library, bool firstPicture) {
    std::unordered_set<std::string> ended;
    if (!active.sameRows(before)) {
        for (const JobSummary& job : before) {
            if (job.state == JobSummary::State::queued || job.state == JobSummary::State::running)
                ended.insert(job.jobId);
        }
        for (const JobSummary& job : active) ended.erase(job.jobId);
    }
    std::unordered_set<std::string> unseen;
    if (!firstPicture && !library.sameRows(beforeLibrary)) {
        const std::optional<std::uint64_t> seenUpTo = newestVersion({&before, &beforeLibrary});
        std::unordered_set<std::string> shown;
        for (std::size_t i = 0; i < before.size(); ++i) shown.insert(before.jobId(i));
        for (std::size_t i = 0; i < library.size(); ++i) {
            const auto version = library.version(i);
            if (seenUpTo && version && *version <= *seenUpTo) continue;
            std::string jobId = library.jobId(i);
            if (!shown.contains(jobId)) unseen.insert(std::move(jobId));
        }
        for (std::size_t i = 0; i < beforeLibrary.size() && !unseen.empty(); ++i) unseen.erase(beforeLibrary.jobId(i));
    }
    std::vector<std::string> settled;
    for (std::size_t i = 0; i < library.size() && settled.size() < ended.size() + unseen.size(); ++i) {
        std::string jobId = library.jobId(i);
        if (ended.contains(jobId) || (unseen.contains(jobId) && isDownload(library.copy(i))))
            settled.push_back(std::move(jobId));
    }
    return settled;
}

}  // namespace

AppModel::Picture AppModel::pictureOf(LocalQueueSnapshot snapshot, const ModelJobList& active, const ModelJobList& library,
                                      std::map<std::string, std::string>& knownCompletions, bool firstPicture) {
    Picture picture;
    picture.completions = snapshot.newlySettledCompletions(knownCompletions);
    // The lists keep the snapshot's own rows and their positions in it: no
    // row is copied here, and rows whose versions did not change are not
    // even unpacked.
    JobPositions positions = partitionPositions(snapshot.jobs);
    picture.active = ModelJobList::keepingUnchanged(active, snapshot.jobs, std::move(positions.active));
    picture.library = ModelJobList::keepingUnchanged(library, snapshot.jobs, std::move(positions.library));
    // The Downloads lists read every unfinished row on the GUI thread; they
    // are few, and unpacked here instead.
    if (!picture.active.sameRows(active)) picture.active.rows();
    picture.settled = settledIds(active, library, picture.active, picture.library, firstPicture);
    snapshot.jobs = JobList();
    snapshot.completions.clear();
    picture.rest = std::move(snapshot);
    return picture;
}

void AppModel::refresh(std::function<void()> done) {
    ++refreshRevision_;
    if (done) refreshWaiters_.push_back(std::move(done));
    if (takingRefreshPicture_ || !restoredPictureShown_) {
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
        [queue, snapshot, active = state_.activeJobs, library = state_.libraryJobs, known = knownCompletions_] {
            return pictureOf(snapshot ? snapshot(*queue) : queue->localSnapshot(), active, library, *known);
        },
        [this, waiters = std::move(waiters)](Picture picture) mutable {
            takingRefreshPicture_ = false;
            std::function<void()> done;
            if (!waiters.empty()) {
                done = [waiters = std::move(waiters)] {
                    for (const auto& waiter : waiters) waiter();
                };
            }
            applyRefresh(std::move(picture), std::move(done));
            if (refreshAsked_ && !takingRefreshPicture_) takeRefreshPicture();
        });
}

void AppModel::applyRefresh(Picture picture, std::function<void()> done) {
    // Downloads that ended on their own since the last picture: the status
    // line says so, or it would go on with the sentence of their start.
    for (std::string& jobId : picture.settled) untoldNews_.insert(std::move(jobId));
    assignChanged(state_.workspace, DownloadWorkspace(picture.rest.workspace));
    if (!state_.activeJobs.sameRows(picture.active)) state_.activeJobs = std::move(picture.active);
    if (!state_.libraryJobs.sameRows(picture.library)) state_.libraryJobs = std::move(picture.library);
    state_.checkingJobIds = picture.rest.checkingJobIds;
    if (state_.inspecting && state_.inspectedJob) {
        if (inspectedLibraryGeneration_ == picture.rest.libraryGeneration) {
            state_.inspectedJob = findJob({&state_.activeJobs, &state_.libraryJobs}, *state_.inspecting);
        } else {
            state_.inspectedJob.reset();
        }
    }
    assignChanged(state_.libraryGeneration, std::optional<std::string>(picture.rest.libraryGeneration));
    tellNews();

    for (const auto& completion : picture.completions) {
        if (completion.canPlay) settleCompletion(completion);
    }
    statusAtLastPicture_ = state_.status;
    announce();

    if (picture.completions.empty() || state_.subscriptions.empty()) {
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

void AppModel::tellNews() {
    if (untoldNews_.empty()) return;
    if (state_.status != statusAtLastPicture_) {
        // A sentence set since the last picture answers a command the user
        // just gave (often the admission of the very download that ended):
        // it is shown with this picture, and the news with the next, asked
        // for at once, since a queue that has settled asks for none.
        refreshAsked_ = true;
        return;
    }
    // Told as the library shows them now, in one pass over it; a download
    // started again since it ended is in the unfinished list instead and
    // has no news.
    const ModelJobList& library = state_.libraryJobs;
    std::vector<JobSummary> ended;
    for (std::size_t i = 0; i < library.size() && ended.size() < untoldNews_.size(); ++i) {
        if (untoldNews_.contains(library.jobId(i))) ended.push_back(library.copy(i));
    }
    std::optional<std::string> news = settledTransferNews(untoldNews_, ended);
    untoldNews_.clear();
    if (news) state_.status = std::move(*news);
}

void AppModel::newsFollows(const std::string& jobId) {
    // Only a download the lists show ended already: its news may have been
    // told before the sentence that announces its start, which would
    // otherwise stand for good. One still under way is told of when it ends.
    if (state_.libraryJobs.indexOf(jobId)) untoldNews_.insert(jobId);
}

void AppModel::settleCompletion(const LocalTransferCompletion& completion) {
    if (settings().revealOnComplete) reveal(completion.path);
    if (settings().playOnComplete && ::access(completion.path.c_str(), R_OK) == 0)
        play(completion.path, completion.title);
}

}  // namespace tavro
