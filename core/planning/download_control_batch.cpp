/*
 * Holds a snapshot of admitted jobs and hands out, at most once, the ids of those selected for one
 * action. The constructor copies the jobs into rows; reconcile then compares each row with a newer
 * job list and shuts out those that changed or cannot take the action. begin reconciles a last
 * time and returns the group; once that group is non-empty, hasAttempted_ freezes action, rows and
 * selection. Carrying out the action is left to the caller.
 */
#include "core/planning/download_control_batch.h"


namespace tavro {
namespace {

using State = JobSummary::State;

constexpr std::string_view changed = "This item changed. Close and open a new download-controls review.";

bool admitted(State state) { return state == State::queued || state == State::running || state == State::paused; }

}  // namespace

std::optional<DownloadControlBatch::Action> DownloadControlBatch::actionNamed(std::string_view text) {
    if (text == "pause") return Action::pause;
    if (text == "resume") return Action::resume;
    if (text == "cancel") return Action::cancel;
    return std::nullopt;
}

std::string_view DownloadControlBatch::rawValue(Action action) {
    switch (action) {
    case Action::pause: return "pause";
    case Action::resume: return "resume";
    case Action::cancel: return "cancel";
    }
    return "pause";
}

DownloadControlBatch::DownloadControlBatch(const std::vector<JobSummary>& jobs, std::string revision)
    : revision_(std::move(revision)) {
    const auto taken = takeReviewedJobs(jobs, [](const JobSummary& job) { return admitted(job.state); }, maximumJobs);
    for (const auto* job : taken) rows_.push_back(Row{reviewCopy(*job), false, std::nullopt});
    reconcile(jobs);
}

// Clears the progress figures, which move while a download runs; kept, they would make a running
// job look changed at the next reconcile. Both sides of that comparison must pass through here.
JobSummary DownloadControlBatch::reviewCopy(const JobSummary& job) {
    JobSummary copy = job.redacted();
    copy.bytes.reset();
    copy.totalBytes.reset();
    copy.segmentsDone.reset();
    copy.segmentsTotal.reset();
    copy.bytesPerSecond.reset();
    if (!copy.speedPreset && job.capture) copy.speedPreset = job.capture->speedPreset;
    return copy;
}

bool DownloadControlBatch::matches(const JobSummary& a, const JobSummary& b) {
    // Revisions count only when both sides have one. If either lacks it, the remaining fields
    // decide, so a missing revision alone is no change.
    if (a.desktopRevision && b.desktopRevision) return a == b;
    JobSummary left = a;
    JobSummary right = b;
    left.desktopRevision.reset();
    right.desktopRevision.reset();
    return left == right;
}

std::optional<std::string> DownloadControlBatch::refusal(const JobSummary& job, Action action) {
    switch (job.state) {
    case State::queued:
    case State::running:
        if (action == Action::resume) return "Only paused downloads can resume.";
        return std::nullopt;
    case State::paused:
        if (action == Action::pause) return "Already paused.";
        // Resuming needs a saved capture that belongs to this very job; cancelling a paused job
        // does not.
        if (action == Action::resume && !(job.capture && job.capture->jobId == job.jobId))
            return "Saved download details are missing. Capture a fresh link.";
        return std::nullopt;
    default: return "No longer an admitted download.";
    }
}

void DownloadControlBatch::reconcile(const std::vector<JobSummary>& jobs) {
    if (hasAttempted_ || rows_.empty()) return;
    for (auto& row : rows_) {
        const JobSummary* current = nullptr;
        std::size_t count = 0;
        for (const auto& job : jobs) {
            if (job.jobId != row.job.jobId) continue;
            ++count;
            current = &job;
        }
        // No match means the job is gone, and two or more make the id ambiguous; both count as
        // changed. The count is tested first because `current` is null when nothing matched.
        if (count != 1 || !matches(row.job, reviewCopy(*current)))
            row.unavailable = std::string(changed);
        else
            row.unavailable = refusal(row.job, action_);
        // A later pass may make the row available again, but its selection does not come back.
        if (row.unavailable) row.selected = false;
    }
}

void DownloadControlBatch::setAction(Action action, const std::vector<JobSummary>& jobs) {
    if (hasAttempted_ || action == action_) return;
    action_ = action;
    for (auto& row : rows_) {
        // A selection made for one action must not carry over to another, such as from pause to
        // cancel.
        row.selected = false;
        row.unavailable.reset();
    }
    reconcile(jobs);
}

void DownloadControlBatch::setSelected(bool selected, std::string_view jobId) {
    if (hasAttempted_) return;
    for (auto& row : rows_) {
        if (row.job.jobId != jobId) continue;
        if (!row.unavailable) row.selected = selected;
        return;
    }
}

void DownloadControlBatch::setAllSelected(bool selected) {
    if (hasAttempted_) return;
    for (auto& row : rows_)
        if (!row.unavailable) row.selected = selected;
}

std::vector<std::string> DownloadControlBatch::begin(const std::vector<JobSummary>& jobs) {
    if (hasAttempted_) return {};
    // Drops rows that changed since the last reconcile before the group is built.
    reconcile(jobs);
    std::vector<std::string> group;
    for (const auto& row : rows_)
        if (row.selected && !row.unavailable) group.push_back(row.job.jobId);
    // An empty group leaves the batch open, so the user can still select rows and begin again.
    if (!group.empty()) hasAttempted_ = true;
    return group;
}

std::size_t DownloadControlBatch::selectedCount() const {
    std::size_t count = 0;
    for (const auto& row : rows_)
        if (row.selected && !row.unavailable) ++count;
    return count;
}

}  // namespace tavro
