// Bulk pause, resume and cancel over reviewed admitted rows: all chosen rows
// change together or none does, and only while the queue still looks as the
// review showed it.

#include <set>

#include "core/queue/control_messages.h"
#include "core/queue/job_listings.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using Action = DownloadControlBatch::Action;

}  // namespace

// The listing and the revision are taken in one monitor call, so the revision belongs to exactly
// the rows the client is shown. controlDownloads compares it later to tell whether the list has
// moved on.
DownloadControlBatch JobQueue::reviewDownloadControls() const {
    return monitor_.with([](QueueState& state) {
        return DownloadControlBatch(listRows(listingPicture(state), true), state.downloadControlRevision);
    });
}

// Works in three stages: check everything, save the changed list, then change memory. An error
// returned in the first two stages leaves rows, marks and pending captures as they were.
std::optional<EngineError> JobQueue::controlDownloads(const DownloadControlBatch& batch,
                                                      const std::vector<std::string>& jobIds) {
    const auto stale = [] { return EngineError::badManifest(std::string(ControlMessages::batchStale)); };
    const auto rowChanged = [] { return EngineError::badManifest(std::string(ControlMessages::batchRowChanged)); };
    // The set drops repeated ids, so a size unlike that of jobIds reveals one: {"a", "a"} gives 1
    // against 2 and is refused.
    const std::set<std::string> chosen(jobIds.begin(), jobIds.end());
    auto state = lock();
    // A stale batch says so before anything about its selection: a review
    // taken before the list changed cannot judge what is inside it.
    if (batch.revision() != state->downloadControlRevision || jobIds.empty() ||
        jobIds.size() > DownloadControlBatch::maximumJobs || chosen.size() != jobIds.size())
        return stale();
    // Filled in the batch's order, not that of jobIds. A resume appends to the pending captures in
    // this same order.
    std::vector<const DownloadControlBatch::Row*> selected;
    for (const auto& row : batch.rows())
        if (chosen.contains(row.job.jobId)) selected.push_back(&row);
    // A differing count means an id the batch does not hold: three ids with two matches are
    // refused whole, not cut down to two.
    if (selected.size() != jobIds.size())
        return EngineError::badManifest(std::string(ControlMessages::batchOutside));
    const Action action = batch.action();

    // The checks on the rows; run again after a folder check released the
    // lock, so the change applies only to the rows that were checked.
    const auto check = [&]() -> std::optional<EngineError> {
        if (batch.revision() != state->downloadControlRevision) return stale();
        for (const auto* reviewed : selected) {
            const auto indexes = state->rows.indexesOf(reviewed->job.jobId);
            // The id must name exactly one row. The change below touches each row with a chosen
            // id, so a second row under it would change without having been reviewed.
            if (indexes.size() != 1) return rowChanged();
            const std::optional<JobSummary> current = state->rows.at(indexes.front());
            // The current row is brought into the reviewed form before the two are compared, while
            // the refusal is asked about the full current row.
            const JobSummary copy = DownloadControlBatch::reviewCopy(tavro::desktopSummary(*state, *current));
            if (!DownloadControlBatch::matches(reviewed->job, copy) || DownloadControlBatch::refusal(*current, action))
                return rowChanged();
            if (action == Action::resume) {
                const Source& source = current->capture->source;
                // One row without usable credentials refuses the whole batch, which is possible
                // because nothing has changed yet.
                if (source.needsCredentialRefresh() && !source.hasTransferCredentials())
                    return EngineError::loginRequired(std::string(QueueMessages::refreshInBrowser));
            }
        }
        return std::nullopt;
    };
    if (auto refused = check()) return refused;
    if (action == Action::resume) {
        struct Folder {
            std::filesystem::path path;
            std::optional<std::int64_t> bytes;
        };
        // Folders and sizes are copied out first, since each preflight releases the lock and the
        // rows may change meanwhile.
        std::vector<Folder> folders;
        for (const auto* reviewed : selected) {
            const JobSummary row = *state->rows.find(reviewed->job.jobId);
            folders.push_back({tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory,
                                                      row.destination, row.categoryId),
                               row.capture->expectedBytes});
        }
        for (const auto& folder : folders)
            if (auto refused = preflightUnlocked(state, folder.path, folder.bytes)) return refused;
        if (auto refused = check()) return refused;
    }

    // The changes go into a copy of the list; the queue's own rows stay as they are until the save
    // has succeeded.
    JobRowList rows = state->rows.list();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!chosen.contains(std::string(rows[i]->jobId()))) continue;
        JobSummary row = rows.at(i);
        row.bytesPerSecond.reset();
        switch (action) {
        // A pause keeps the row's path, while a cancel drops it and leaves the cancelled message.
        case Action::pause:
            row.state = State::paused;
            row.message.reset();
            break;
        case Action::resume:
            row.state = State::queued;
            row.message.reset();
            break;
        case Action::cancel:
            row.state = State::error;
            row.path.reset();
            row.message = std::string(QueueMessages::cancelled);
            break;
        }
        rows.set(i, row);
    }
    // Chosen captures leave the pending list for every action, and a resume puts them back at its
    // end. With [a, b] pending, pausing a leaves [b], and resuming it later gives [b, a].
    PendingCaptures pending;
    for (const auto& capture : state->pending)
        if (!chosen.contains(capture.jobId)) pending.push_back(capture);
    if (action == Action::resume) {
        for (const auto* reviewed : selected) pending.push_back(*state->rows.find(reviewed->job.jobId)->capture);
        rows = rowsInPendingOrder(rows, pending);
    }
    // The save comes before any change in memory; otherwise a failed save would leave rows changed
    // that the file does not know.
    if (!saveDurably(state, rows)) return EngineError::http(std::string(ControlMessages::batchNotSaved));
    state->rows.assign(std::move(rows));

    // Marks and running work are touched only now, because invalidated work could not be given
    // back after a failed save.
    for (const auto* reviewed : selected) {
        const std::string& jobId = reviewed->job.jobId;
        state->progressSample.erase(jobId);
        switch (action) {
        case Action::pause:
            state->paused.insert(jobId);
            invalidateWork(state, jobId);
            break;
        case Action::resume:
            // Both marks go, or the row would be queued and still count as paused or cancelled.
            state->paused.erase(jobId);
            state->cancelled.erase(jobId);
            state->attempts.invalidate(jobId);
            break;
        case Action::cancel:
            state->cancelled.insert(jobId);
            state->paused.erase(jobId);
            invalidateWork(state, jobId);
            requestScratchRemoval(state, jobId);
            break;
        }
        log(LogLevel::info, "job.control", std::string(ControlMessages::batchApplied),
            std::string(DownloadControlBatch::rawValue(action)), jobId);
    }
    state->pending = std::move(pending);
    notifyChange(state, false);
    requestKick(state);
    return std::nullopt;
}

}  // namespace tavro
