/*
 * Turns an entry chosen for a job into a call on the model or a request to the window. A
 * JobActions is a small copyable value with a weak pointer to the window, which the actions test
 * before they reach for the model. What the primary control shows and what it does both come from
 * primaryAction(), which runPrimaryAction() asks again at the press.
 */
#include "app/window/job_actions.h"

#include <memory>

#include "app/model/app_model.h"
#include "app/window/main_window.h"
#include "app/window/transfer_texts.h"

namespace tavro {

JobActions::JobActions(MainWindow& window) : window_(&window) {}

// Dereferences the window without a test, so callers check window_ or isValid() first.
AppModel& JobActions::model() const { return window_->model(); }

void JobActions::properties(const JobSummary& job) const {
    if (window_) model().inspect(job);
}

void JobActions::openWebpage(const JobSummary& job) const {
    if (window_) model().openWebpage(job);
}

void JobActions::copyWebpageURL(const JobSummary& job) const {
    // A job without such a link leaves the clipboard alone.
    if (const auto link = job.webpageURL(); window_ && link) model().copyString(*link, "webpage URL");
}

void JobActions::copyVideoURL(const JobSummary& job) const {
    if (const auto link = job.streamURL(); window_ && link) model().copyString(*link, "video URL");
}

bool JobActions::offersPlay(const JobSummary& job) { return job.path && !job.needsRetry(); }

void JobActions::play(const JobSummary& job) const {
    // The model decides: the in-app player for what it takes, the desktop's
    // player for other media once ffprobe confirms it is media, else the
    // file is revealed.
    if (window_ && job.path) model().play(*job.path, job.title);
}

void JobActions::trim(const JobSummary& job) const {
    // Asks for a path and nothing more; whether the file suits trimming is decided where the entry
    // is offered.
    if (window_ && job.path) model().openTrimSheet(*job.path, job.title);
}

void JobActions::reveal(const JobSummary& job) const {
    if (window_ && job.path) model().revealInFileManager(*job.path);
}

void JobActions::redownload(const JobSummary& job) const {
    if (window_) model().redownload(job.jobId);
}

void JobActions::remove(const JobSummary& job) const {
    if (window_) model().removeLibraryJob(job.jobId);
}

void JobActions::openOrganization(DownloadOrganizationDraft::Purpose purpose, std::vector<JobSummary> jobs) const {
    if (!window_) return;
    // The draft is shared as const, so its holders see the same unchanging request.
    window_->requestOrganization(std::make_shared<const DownloadOrganizationDraft>(
        DownloadOrganizationDraft::make(purpose, model().state().workspace, std::move(jobs))));
}

SpeedPreset JobActions::speedSelection(const JobSummary& job) {
    // A job without a speed of its own shows as the default entry, so the picker has a value to
    // select.
    return job.speedPreset.value_or(SpeedPreset::useDefault);
}

void JobActions::setSpeed(const JobSummary& job, SpeedPreset preset) const {
    if (window_) model().setJobSpeed(job.jobId, preset);
}

// The state picks kind and label; a held job may also come back disabled. If the workspace blocks
// a scheduled job, the result is "Start now", disabled, with the reason in block. If the job is
// just busy, it is disabled with no reason to show.
std::optional<PrimaryTransferAction> JobActions::primaryAction(const JobSummary& job) const {
    using State = JobSummary::State;
    using Kind = PrimaryTransferAction::Kind;
    switch (job.state) {
    case State::queued:
    case State::running:
        return PrimaryTransferAction{Kind::pause, "Pause", true, std::nullopt};
    case State::paused:
        return PrimaryTransferAction{Kind::resume, "Resume", true, std::nullopt};
    case State::waiting:
    case State::scheduled: {
        PrimaryTransferAction action{job.state == State::waiting ? Kind::start : Kind::startNow,
                                     job.state == State::waiting ? "Start" : "Start now", true, std::nullopt};
        // Without a window there is no model to ask, and the action stays enabled;
        // runPrimaryAction() then stops on the missing window.
        if (window_) {
            action.block = heldStartBlock(job, model().workspaceStartBlock(job));
            action.enabled = !action.block && !model().heldActionBusy(job.jobId);
        }
        return action;
    }
    case State::done:
    case State::error:
        return std::nullopt;
    }
    // The switch has no default, so a compiler can warn when a new state is not handled above.
    return std::nullopt;
}

void JobActions::runPrimaryAction(const JobSummary& job) const {
    const auto action = primaryAction(job);
    // The job is the caller's copy, but block and busy mark are read from the model now, so a
    // start that became blocked after its button was drawn stops here.
    if (!window_ || !action || !action->enabled) return;
    switch (action->kind) {
    case PrimaryTransferAction::Kind::pause:
        model().pause(job.jobId);
        break;
    case PrimaryTransferAction::Kind::resume:
        model().resume(job.jobId);
        break;
    case PrimaryTransferAction::Kind::start:
    case PrimaryTransferAction::Kind::startNow:
        // The model says how it went in the status line.
        model().startSavedDownload(job);
        break;
    }
}

void JobActions::askRestart(const JobSummary& job) const {
    // Nothing reaches the model yet; the window has to get a yes first.
    if (window_) window_->requestConfirmation(WorkspaceConfirmation{WorkspaceConfirmation::Restart{job}});
}

void JobActions::schedule(const JobSummary& job) const {
    if (window_) model().setScheduling(job);
}

void JobActions::clearTime(const JobSummary& job) const {
    // Passing no time is the request to drop the one that is set.
    if (window_) model().changeScheduledTime(job, std::nullopt);
}

void JobActions::cancel(const JobSummary& job) const {
    if (window_) model().cancel(job.jobId);
}

void JobActions::cancelSaved(const JobSummary& job) const {
    if (window_) model().cancelSavedDownload(job);
}

void JobActions::moveQueued(const JobSummary& job, bool up) const {
    if (window_) model().moveQueued(job.jobId, up);
}

void JobActions::moveWaiting(const JobSummary& job, bool up) const {
    if (window_) model().moveWaiting(job.jobId, up);
}

}  // namespace tavro
