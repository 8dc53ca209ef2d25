// The job queue's single-row controls: pause, resume and cancel one row,
// and withdraw a saved row under the schedule its client last saw.

#include "core/queue/control_messages.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"
#include "core/util/redaction.h"

namespace tavro {
namespace {

using State = JobSummary::State;

// The first row with the id that is saved for later.
std::optional<std::size_t> heldRowIndex(const JobRows& rows, const std::string& jobId) {
    for (const std::size_t i : rows.indexesOf(jobId))
        if (isHeld(rows.row(i)->state())) return i;
    return std::nullopt;
}

}  // namespace

std::optional<JobsFileSaveError> JobQueue::updateRow(Locked& state, const std::string& jobId, State to, std::optional<std::string> path,
                         std::optional<std::string> message, std::optional<std::string> code) {
    changeRowState(state, jobId, to, std::move(path), std::move(message), std::move(code));
    auto saveFailure = writePersistence(state);
    notifyChange(state, false);
    return saveFailure;
}

void JobQueue::changeRowState(Locked& state, const std::string& jobId, State to, std::optional<std::string> path,
                              std::optional<std::string> message, std::optional<std::string> code) {
    if (const auto index = state->rows.indexOf(jobId)) {
        state->rows.modify(*index, [&](JobSummary& row) {
            row.state = to;
            row.path = std::move(path);
            row.message = message;
            if (to != State::running) row.bytesPerSecond.reset();
        });
    }
    if (to != State::running) state->progressSample.erase(jobId);
    // Logged also without a row: the caller's change still reaches the log
    // (and through the caller the file and the listeners).
    if (to == State::error) {
        // An engine sentence may quote a link; the log keeps it redacted.
        log(LogLevel::error, "job.error", redaction::redact(message.value_or(std::string())), code.value_or("error"),
            jobId);
    } else {
        const std::string name(rawValue(to));
        log(LogLevel::info, "job.state", message.value_or(name), name, jobId);
    }
}

std::optional<EngineError> JobQueue::cancelWaiting(const std::string& jobId,
                                                   const std::optional<std::string>& expectedScheduleId) {
    auto state = lock();
    return cancelWaiting(state, jobId, expectedScheduleId);
}

std::optional<EngineError> JobQueue::cancelWaiting(Locked& state, const std::string& jobId,
                                                   const std::optional<std::string>& expectedScheduleId) {
    const auto index = heldRowIndex(state->rows, jobId);
    if (!index || state->rows.row(*index)->packed().scheduleId() != expectedScheduleId)
        return EngineError::badManifest(std::string(ControlMessages::savedRowChanged));
    const bool wasScheduled = state->rows.row(*index)->state() == State::scheduled;

    JobSummary row = state->rows.at(*index);
    row.state = State::error;
    row.path.reset();
    row.message = std::string(QueueMessages::cancelled);
    row.bytesPerSecond.reset();
    row.scheduledStartAt.reset();
    row.scheduleId.reset();
    JobRowList rows = state->rows.list();
    rows.set(*index, row);
    // The withdrawal is on disk before it shows: a saved row never comes
    // back held after a restart once its client was told it is gone.
    if (state->persistURL) {
        try {
            persistWaitingRows(state, rows);
        } catch (const JobsFileSaveError&) {
            if (wasScheduled) {
                return scheduledFailure(state, jobId, ControlMessages::cancellationNotSaved,
                                        ControlMessages::cancellationRecovery);
            }
            return EngineError::http(std::string(ControlMessages::waitingCancellationNotSaved));
        }
    }
    state->rows.assign(std::move(rows));
    state->cancelled.insert(jobId);
    state->progressSample.erase(jobId);
    if (wasScheduled) {
        state->blockedScheduledStarts.erase(jobId);
        state->scheduledStartWarnings.erase(jobId);
        armScheduledStartTask(state);
    }
    notifyChange(state, false);
    return std::nullopt;
}

std::optional<EngineError> JobQueue::cancel(const std::string& jobId) {
    auto state = lock();
    return cancel(state, jobId);
}

std::optional<EngineError> JobQueue::cancel(Locked& state, const std::string& jobId) {
    const auto row = state->rows.find(jobId);
    if (!row || !isUnfinished(row->state)) return std::nullopt;
    if (isHeld(row->state)) return cancelWaiting(state, jobId, row->scheduleId);
    state->cancelled.insert(jobId);
    state->paused.erase(jobId);
    invalidateWork(state, jobId);
    requestScratchRemoval(state, jobId);
    // The cancel is in effect either way; a save that failed is retried and
    // the caller learns that the file lags behind.
    if (updateRow(state, jobId, State::error, std::nullopt, std::string(QueueMessages::cancelled), "cancelled"))
        return EngineError::http(std::string(QueueMessages::changeNotSaved));
    return std::nullopt;
}

void JobQueue::pause(const std::string& jobId) {
    auto state = lock();
    const auto row = state->rows.find(jobId);
    if (!row || (row->state != State::queued && row->state != State::running)) return;
    const std::optional<std::string> path = row->path;
    state->paused.insert(jobId);
    invalidateWork(state, jobId);
    updateRow(state, jobId, State::paused, path, std::nullopt, std::nullopt);
}

void JobQueue::resume(const std::string& jobId) {
    auto state = lock();
    resume(state, jobId);
}

void JobQueue::resume(Locked& state, const std::string& jobId) {
    const auto found = state->rows.find(jobId);
    if (!found || found->state != State::paused) return;
    const JobSummary row = *found;
    if (!row.capture) {
        updateRow(state, jobId, State::error, row.path, std::string(QueueMessages::cannotResume), std::nullopt);
        return;
    }
    const Source& source = row.capture->source;
    if (source.needsCredentialRefresh() && !source.hasTransferCredentials()) {
        updateRow(state, jobId, State::error, row.path, std::string(QueueMessages::refreshInBrowser),
                  "loginRequired");
        return;
    }
    const std::filesystem::path folder =
        tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory, row.destination, row.categoryId);
    if (const auto refusal = preflightUnlocked(state, folder, row.capture->expectedBytes)) {
        // The lock was released for the folder check: act only on the row
        // that was checked.
        const auto now = state->rows.find(jobId);
        if (now && now->state == State::paused)
            updateRow(state, jobId, State::error, now->path, refusal->message(), refusal->code());
        return;
    }
    const auto now = state->rows.find(jobId);
    if (!now || *now != row) return;

    state->paused.erase(jobId);
    state->cancelled.erase(jobId);
    state->attempts.invalidate(jobId);
    updateRow(state, jobId, State::queued, row.path, std::nullopt, std::nullopt);
    std::erase_if(state->pending, [&](const CaptureJob& capture) { return capture.jobId == jobId; });
    state->pending.push_back(*row.capture);
    state->rows.assign(rowsInPendingOrder(state->rows.list(), state->pending));
    writePersistence(state);
    notifyChange(state, false);
    requestKick(state);
}

}  // namespace tavro
