// The model's commands on single downloads: pause, resume and cancel (one
// or a list), retries, speed, history clean-up, the saved downloads' start,
// cancellation, start time and order, single-step moves, and the row
// helpers of the views. Every queue call runs on the worker pool, one after
// another for a list; the model refreshes once after it.
//
// The queue leaves some requests alone without a word (a pause of a row
// that is not running, a cancel refused for a scheduled row, the removal of
// a row that is not finished). Each command here compares the row before
// and after its call, so such a request is counted and the count written
// into `status`, with the queue's own reason where it gave one: a user who
// selected five downloads learns that two of them did not stop.

#include <algorithm>
#include <map>
#include <utility>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_model_jobs.h"
#include "core/model/engine_error.h"
#include "core/protocol/inbound_message.h"
#include "core/util/url.h"

namespace tavro {

namespace {

using State = JobSummary::State;

// Carries out commands on downloads by calling the queue on the worker pool, reducing the outcome
// to a plain value, and then setting the status and refreshing on the GUI thread. Single-row
// commands such as pause and cancel forward to their list forms. Actions on saved downloads and
// moves also set a mark or flag in state_ before the work starts and clear it only in the refresh
// callback, so the row counts as busy until its new state is loaded. Single-step moves are worked
// out from state_.activeJobs and sent with the order they were based on.
std::optional<JobSummary> rowOf(const JobQueue& queue, const std::string& jobId) {
    for (auto& row : queue.list(false))
        if (row.jobId == jobId) return std::move(row);
    return std::nullopt;
}

// The queue's rows by job id, in one picture.
std::map<std::string, JobSummary> rowsById(const JobQueue& queue) {
    std::map<std::string, JobSummary> rows;
    // The key is copied from the row before the row is moved into the map, because a pair builds
    // its first member first. Should an id appear twice, the earlier row is kept.
    for (auto& row : queue.list(false)) rows.emplace(row.jobId, std::move(row));
    return rows;
}

// The pointer leads into the map, so it is good only while that map lives. Null means the queue
// had no such row in that picture.
const JobSummary* found(const std::map<std::string, JobSummary>& rows, const std::string& jobId) {
    const auto it = rows.find(jobId);
    return it == rows.end() ? nullptr : &it->second;
}

// What a list of row requests left undone.
struct Shortfall {
    // Counts requests and not rows: an id listed twice is counted twice.
    std::size_t unchanged = 0;
    // The queue's sentence for the last request it refused (or whose change
    // it could not save).
    std::optional<std::string> reason;
    // Requests that changed their row.
    std::size_t changed = 0;
};

// The queue's reason comes first, then the count. With a reason and two unchanged rows the text is
// the reason, a space and notChanged(2, verb); with a reason and none unchanged it is the reason
// alone, and with neither it is empty.
std::string shortfallStatus(const Shortfall& shortfall, std::string_view verb) {
    std::string text = shortfall.reason ? *shortfall.reason : std::string();
    if (shortfall.unchanged > 0) {
        if (!text.empty()) text += " ";
        text += JobCommandMessages::notChanged(shortfall.unchanged, verb);
    }
    return text;
}

// Gives the link to open, or nothing if the row has no page or the page fails one of the checks.
// All of them work on the parsed link.
std::optional<std::string> pageLink(const JobSummary& row) {
    const auto page = row.webpageURL();
    if (!page) return std::nullopt;
    const auto url = Url::parse(*page);
    // Only a web page goes to the browser: a "file:" or script link saved
    // with a download never reaches the desktop's opener.
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    // Lowercased first, so "HTTPS" passes like "https".
    const std::string scheme = url->lowercasedScheme();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    // A link with a user name or password would hand them to the browser.
    if (url->user || url->password) return std::nullopt;
    // The parsed link is written out again in place of the saved text, so what the browser gets is
    // what was checked.
    return url->toString();
}

}  // namespace

// --- One download, and lists of them

void AppModel::cancel(const std::string& jobId, std::function<void()> done) {
    // The list form handles one row as a list of one, so a row left alone is reported with a count
    // of 1.
    cancelBatch({jobId}, std::move(done));
}

void AppModel::pause(const std::string& jobId, std::function<void()> done) { pauseBatch({jobId}, std::move(done)); }

void AppModel::resume(const std::string& jobId, std::function<void()> done) {
    resumeBatch({jobId}, std::move(done));
}

void AppModel::redownload(const std::string& jobId, std::function<void()> done) {
    redownloadBatch({jobId}, std::move(done));
}

void AppModel::cancelBatch(const std::vector<std::string>& jobIds, std::function<void()> done) {
    runRowActions(RowAction::cancel, jobIds, std::move(done));
}

void AppModel::pauseBatch(const std::vector<std::string>& jobIds, std::function<void()> done) {
    runRowActions(RowAction::pause, jobIds, std::move(done));
}

void AppModel::resumeBatch(const std::vector<std::string>& jobIds, std::function<void()> done) {
    runRowActions(RowAction::resume, jobIds, std::move(done));
}

// Shared body of cancel, pause and resume. The outcome is judged by comparing two pictures of the
// queue and not by what the calls return, so a row that changes by itself between the pictures
// affects the count.
void AppModel::runRowActions(RowAction action, const std::vector<std::string>& jobIds, std::function<void()> done) {
    // With nothing to do, done runs at once on the caller's stack, without a refresh or a change
    // of status.
    if (jobIds.empty()) {
        if (done) done();
        return;
    }
    auto queue = queue_;
    inBackground(
        [queue, action, jobIds] {
            // The rows as they stood before the first request and after the
            // last: one picture each, however many rows were marked.
            const auto before = rowsById(*queue);
            // Filled during the loop by cancel alone; resume finds its reason later, in the row's
            // own message.
            std::map<std::string, std::string> refusals;
            for (const auto& jobId : jobIds) {
                switch (action) {
                    case RowAction::pause: queue->pause(jobId); break;
                    case RowAction::resume: queue->resume(jobId); break;
                    case RowAction::cancel:
                        // Sent as a protocol message because the replies carry the reason for a
                        // refusal.
                        for (const auto& reply : queue->handle(InboundMessage{InboundMessage::Cancel{jobId}}, true)) {
                            const auto* error = std::get_if<OutboundMessage::Error>(&reply.value);
                            // A cancel is answered "cancelled" when it took effect.
                            if (error && error->code != "cancelled") refusals[jobId] = error->message;
                        }
                        break;
                }
            }
            const auto after = rowsById(*queue);
            Shortfall shortfall;
            for (const auto& jobId : jobIds) {
                const JobSummary* was = found(before, jobId);
                const JobSummary* now = found(after, jobId);
                std::optional<std::string> refusal;
                if (const auto it = refusals.find(jobId); it != refusals.end()) refusal = it->second;
                bool applied = false;
                switch (action) {
                    case RowAction::cancel:
                        // A cancelled row ends in the error state, so the earlier state has to be
                        // checked too: a row that had already failed would otherwise look freshly
                        // cancelled.
                        applied = was && isUnfinished(was->state) && now && now->state == State::error;
                        break;
                    case RowAction::pause:
                        // Only queued or running rows can be paused. Pausing A (running), B
                        // (already paused) and C (finished) gives changed 1 and unchanged 2. A
                        // running row that finishes before the pause takes hold also counts as
                        // unchanged.
                        applied = was && (was->state == State::queued || was->state == State::running) && now &&
                                  now->state == State::paused;
                        break;
                    case RowAction::resume:
                        // Any state but paused or error will do, since a resumed row may be
                        // queued, running or even finished by the time of the second picture.
                        applied = was && was->state == State::paused && now && now->state != State::paused &&
                                  now->state != State::error;
                        // A row that cannot go on fails with the reason.
                        if (!refusal && was && was->state == State::paused && now && now->state == State::error)
                            refusal = now->message;
                        break;
                }
                if (applied)
                    ++shortfall.changed;
                else
                    ++shortfall.unchanged;
                if (refusal) shortfall.reason = refusal;
            }
            return shortfall;
        },
        [this, action, done = std::move(done)](Shortfall shortfall) mutable {
            // When every request took effect and no reason was given, the status line keeps its
            // earlier text.
            if (shortfall.unchanged > 0 || shortfall.reason) {
                // Stands for cancel; the next two lines replace it for the other actions.
                std::string_view verb = JobCommandMessages::canceled;
                if (action == RowAction::pause) verb = JobCommandMessages::paused;
                if (action == RowAction::resume) verb = JobCommandMessages::resumed;
                state_.status = shortfallStatus(shortfall, verb);
                announce();
            }
            refresh(std::move(done));
        });
}

// Needs only the picture from before the calls: a returned error marks a failure, and the row's
// earlier state tells a real retry from a request the queue passed over in silence.
void AppModel::redownloadBatch(const std::vector<std::string>& jobIds, std::function<void()> done) {
    if (jobIds.empty()) {
        if (done) done();
        return;
    }
    auto queue = queue_;
    inBackground(
        [queue, jobIds] {
            const auto rows = rowsById(*queue);
            Shortfall shortfall;
            for (const auto& jobId : jobIds) {
                const JobSummary* before = found(rows, jobId);
                // What the queue retries; anything else it leaves alone
                // without an error.
                const bool retryable = before && (before->needsRetry() || before->state == State::paused ||
                                                  before->needsSubtitleRetry());
                // The error is looked at first, so a retryable row whose retry failed counts as
                // unchanged.
                if (const auto error = queue->redownload(jobId)) {
                    // The latest failure is the one shown.
                    shortfall.reason = error->message();
                    ++shortfall.unchanged;
                } else if (!retryable) {
                    ++shortfall.unchanged;
                } else {
                    ++shortfall.changed;
                }
            }
            return shortfall;
        },
        [this, done = std::move(done)](Shortfall shortfall) mutable {
            // A failure takes over the whole message: even if other rows were retried, the
            // retrying text is left out and the tab stays where it is.
            if (shortfall.reason) {
                state_.status = shortfallStatus(shortfall, JobCommandMessages::retried);
            } else {
                std::string text;
                // Three requests with two retried and one passed over give the retrying text, a
                // space and notChanged(1, retried), and the view moves to the downloads. If none
                // was retried, only the count is shown and the tab stays.
                if (shortfall.changed > 0) {
                    text = JobCommandMessages::retrying;
                    state_.mainTab = MainTab::downloading;
                }
                if (shortfall.unchanged > 0)
                    text += (text.empty() ? "" : " ") + JobCommandMessages::notChanged(shortfall.unchanged,
                                                                                       JobCommandMessages::retried);
                state_.status = text;
            }
            announce();
            refresh(std::move(done));
        });
}

void AppModel::setJobSpeed(const std::string& jobId, SpeedPreset preset, std::function<void()> done) {
    auto queue = queue_;
    inBackground(
        [queue, jobId, preset]() -> std::optional<std::string> {
            // Looked up before the call, because the queue may return no error for an id it does
            // not hold; such a request is then reported as one row not changed. An error from the
            // queue takes precedence.
            const bool known = rowOf(*queue, jobId).has_value();
            if (const auto error = queue->setJobSpeed(jobId, preset)) return error->message();
            if (!known) return JobCommandMessages::notChanged(1, JobCommandMessages::changed);
            return std::nullopt;
        },
        [this, done = std::move(done)](std::optional<std::string> failure) mutable {
            if (failure) {
                state_.status = *failure;
                announce();
            }
            refresh(std::move(done));
        });
}

void AppModel::clearFinished(std::function<void()> done) {
    auto queue = queue_;
    inBackground(
        [queue] {
            queue->clearFinished();
            // inBackground keeps the result of the work in a variable, so the work has to return
            // something; this value has no meaning.
            return true;
        },
        [this, done = std::move(done)](bool) mutable { refresh(std::move(done)); });
}

void AppModel::clearFailed(std::function<void()> done) {
    auto queue = queue_;
    inBackground(
        [queue] {
            queue->clearFailed();
            return true;
        },
        [this, done = std::move(done)](bool) mutable { refresh(std::move(done)); });
}

void AppModel::removeLibraryJob(const std::string& jobId, std::function<void()> done) {
    auto queue = queue_;
    inBackground(
        [queue, jobId] {
            // Success is judged by the row being absent afterwards, so an id that was already gone
            // counts as removed and brings up no message.
            queue->removeLibraryJob(jobId);
            // The queue removes finished rows only and says nothing of the
            // rest.
            return !rowOf(*queue, jobId).has_value();
        },
        [this, done = std::move(done)](bool removed) mutable {
            if (!removed) {
                state_.status = JobCommandMessages::notChanged(1, JobCommandMessages::removed);
                announce();
            }
            refresh(std::move(done));
        });
}

// Works on a copy of the row rather than on its id, and leaves the status alone whatever happens.
// The refresh and done follow in every case, so a caller working through a list can go on to the
// next row.
void AppModel::removeLibraryHistory(const JobSummary& job, std::function<void()> done) {
    auto queue = queue_;
    inBackground(
        [queue, job] {
            try {
                // A refusal is the queue's answer; the caller goes on.
                (void)queue->removeLibraryHistory(job);
            } catch (...) {
                // An unexpected failure must not end a batch either.
            }
            return true;
        },
        [this, done = std::move(done)](bool) mutable { refresh(std::move(done)); });
}

// --- Saved downloads

bool AppModel::heldActionBusy(const std::string& jobId) const {
    // Both sets are checked, so a download that is being started cannot be cancelled or
    // rescheduled meanwhile, nor the other way round.
    return state_.startingJobIds.contains(jobId) || state_.changingHeldJobIds.contains(jobId);
}

// Common path for start, cancel and reschedule of one saved download. The member pointer picks the
// set that marks the job as busy; done gets nothing on success and the error text otherwise.
void AppModel::runHeldAction(const std::string& jobId, std::set<std::string> AppModelState::*mark, HeldCall call,
                             std::string success, CommandResult done) {
    // Turned away through done alone: the status line still belongs to the action in progress.
    if (heldActionBusy(jobId)) {
        if (done) done(std::string(JobCommandMessages::savedActionBusy));
        return;
    }
    (state_.*mark).insert(jobId);
    announce();
    auto queue = queue_;
    inBackground(
        [queue, call = std::move(call)]() -> std::optional<EngineError> {
            try {
                return call(*queue);
            } catch (const EngineError& error) {
                return error;
            }
        },
        [this, jobId, mark, success = std::move(success), done = std::move(done)](
            std::optional<EngineError> error) mutable {
            std::optional<std::string> result;
            if (error) result = error->message();
            state_.status = result ? *result : success;
            // The mark doubles as the kind of action: only a start that the queue accepted is
            // passed to newsFollows, while a cancel or a new start time is not.
            if (!result && mark == &AppModelState::startingJobIds) newsFollows(jobId);
            announce();
            // The mark holds until the refresh shows the outcome.
            refresh([this, jobId, mark, result, done = std::move(done)] {
                (state_.*mark).erase(jobId);
                announce();
                if (done) done(result);
            });
        });
}

// The id and schedule id are copied out of the row because the worker runs after this call has
// returned, when the reference may no longer hold. A row with a schedule id is started through its
// schedule, one without it as a waiting download.
void AppModel::startSavedDownload(const JobSummary& row, CommandResult done) {
    const std::string jobId = row.jobId;
    const auto scheduleId = row.scheduleId;
    runHeldAction(
        jobId, &AppModelState::startingJobIds,
        [jobId, scheduleId](JobQueue& queue) {
            return scheduleId ? queue.startScheduled(jobId, *scheduleId) : queue.startWaiting(jobId, true);
        },
        std::string(JobCommandMessages::queued), std::move(done));
}

// cancelWaiting takes the schedule id as an optional value, so scheduled and plain waiting rows
// need no separate branch.
void AppModel::cancelSavedDownload(const JobSummary& row, CommandResult done) {
    const std::string jobId = row.jobId;
    const auto scheduleId = row.scheduleId;
    runHeldAction(
        jobId, &AppModelState::changingHeldJobIds,
        [jobId, scheduleId](JobQueue& queue) { return queue.cancelWaiting(jobId, scheduleId); },
        std::string(JobCommandMessages::savedCanceled), std::move(done));
}

// A missing startAt clears the start time, and the success text is chosen to match.
void AppModel::changeScheduledTime(const JobSummary& row, std::optional<std::int64_t> startAt, CommandResult done) {
    const std::string jobId = row.jobId;
    const auto scheduleId = row.scheduleId;
    runHeldAction(
        jobId, &AppModelState::changingHeldJobIds,
        [jobId, scheduleId, startAt](JobQueue& queue) { return queue.scheduleWaiting(jobId, startAt, scheduleId); },
        std::string(startAt ? JobCommandMessages::startTimeSaved : JobCommandMessages::startTimeCleared),
        std::move(done));
}

void AppModel::moveSavedDownloads(const std::vector<std::string>& jobIds, bool toFront,
                                  const std::vector<std::string>& expectedOrder, CommandResult done) {
    // isMovingWaiting is shared with the single-step moves of saved downloads, so a list move and
    // a step cannot overlap. Here the caller is told why; a refused step only runs done.
    if (state_.isMovingWaiting) {
        if (done) done(std::string(JobCommandMessages::savedMoveBusy));
        return;
    }
    state_.isMovingWaiting = true;
    announce();
    auto queue = queue_;
    inBackground([queue, jobIds, toFront,
                  expectedOrder] { return queue->moveWaitingSelection(jobIds, toFront, expectedOrder); },
                 [this, done = std::move(done)](std::optional<EngineError> error) mutable {
                     std::optional<std::string> result;
                     if (error) result = error->message();
                     state_.status = result ? *result : std::string(JobCommandMessages::savedOrderUpdated);
                     announce();
                     // The flag drops once the refresh has brought in the new order, so the next
                     // move is not worked out from the old one.
                     refresh([this, result, done = std::move(done)] {
                         state_.isMovingWaiting = false;
                         announce();
                         if (done) done(result);
                     });
                 });
}

// --- Single-step moves

std::vector<std::string> AppModel::movableIds(bool saved) const {
    // Ids keep the order of activeJobs, which is what makes "one step" meaningful. Held rows and
    // queued rows form two separate lists, and other rows are skipped.
    std::vector<std::string> ids;
    for (const auto& row : state_.activeJobs) {
        if (saved ? isHeld(row.state) : row.state == State::queued) ids.push_back(row.jobId);
    }
    return ids;
}

bool AppModel::canMoveIn(bool saved, const std::string& jobId, bool up) const {
    if (saved ? state_.isMovingWaiting : state_.isMovingQueued) return false;
    const auto ids = movableIds(saved);
    // In a list longer than the limit no row can be moved by steps, wherever it stands.
    if (ids.size() > JobCommandLimits::maxMovableRows) return false;
    const auto found = std::find(ids.begin(), ids.end(), jobId);
    if (found == ids.end()) return false;
    const auto i = static_cast<std::size_t>(found - ids.begin());
    // With three ids, index 0 cannot go up and index 2 cannot go down, since 2 + 1 is not below 3.
    // Adding on the left avoids subtracting from an unsigned size.
    return up ? i != 0 : i + 1 < ids.size();
}

bool AppModel::canMoveQueued(const std::string& jobId, bool up) const { return canMoveIn(false, jobId, up); }

bool AppModel::canMoveWaiting(const std::string& jobId, bool up) const { return canMoveIn(true, jobId, up); }

void AppModel::moveQueued(const std::string& jobId, bool up, std::function<void()> done) {
    moveOneStep(false, jobId, up, std::move(done));
}

void AppModel::moveWaiting(const std::string& jobId, bool up, std::function<void()> done) {
    moveOneStep(true, jobId, up, std::move(done));
}

void AppModel::moveOneStep(bool saved, const std::string& jobId, bool up, std::function<void()> done) {
    // Checked again here, as the order may have changed since the view enabled its control. It
    // also guarantees below that the id is found and that i - 1 exists for a step up.
    if (!canMoveIn(saved, jobId, up)) {
        if (done) done();
        return;
    }
    const auto ids = movableIds(saved);
    const auto i = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), jobId) - ids.begin());
    // The row that the moved one should stand in front of; empty means the end. In A, B, C, D,
    // moving B up gives A. Moving B down skips over C and gives D, so the order becomes A, C, B,
    // D. Moving C down finds no index 4, so it goes last.
    std::optional<std::string> before;
    if (up)
        before = ids[i - 1];
    else if (i + 2 < ids.size())
        before = ids[i + 2];
    // Chosen once as a member pointer, so the flag cleared after the refresh is the one set here.
    bool AppModelState::*flag = saved ? &AppModelState::isMovingWaiting : &AppModelState::isMovingQueued;
    state_.*flag = true;
    announce();
    auto queue = queue_;
    inBackground(
        [queue, saved, jobId, before, ids] {
            return saved ? queue->moveWaiting(jobId, before, ids) : queue->moveQueued(jobId, before, ids);
        },
        [this, saved, flag, done = std::move(done)](std::optional<EngineError> error) mutable {
            if (error)
                state_.status = error->message();
            else
                state_.status = saved ? JobCommandMessages::savedDownloadOrderUpdated
                                      : JobCommandMessages::queueOrderUpdated;
            announce();
            refresh([this, flag, done = std::move(done)] {
                state_.*flag = false;
                announce();
                if (done) done();
            });
        });
}

// --- Row helpers

void AppModel::restartPaused(const JobSummary& row, std::function<void()> done) {
    // The whole row must equal one in activeJobs, not just share its id, so a request based on an
    // outdated picture of the download is turned down with a message.
    const bool unchanged = row.state == State::paused &&
                           std::find(state_.activeJobs.begin(), state_.activeJobs.end(), row) != state_.activeJobs.end();
    if (!unchanged) {
        state_.status = JobCommandMessages::pausedChanged;
        announce();
        if (done) done();
        return;
    }
    redownloadBatch({row.jobId}, std::move(done));
}

void AppModel::inspect(const JobSummary& row) {
    // Remembers which generation of the library the lookup below was made against.
    inspectedLibraryGeneration_ = state_.libraryGeneration;
    state_.inspectedJob.reset();
    state_.inspectedJob = findJob({&state_.activeJobs, &state_.libraryJobs}, row);
    // Keeps the row as the caller gave it, beside whatever findJob found for it in the active rows
    // and the library.
    state_.inspecting = row;
    announce();
}

void AppModel::openWebpage(const JobSummary& row) {
    // Filtered before anything reaches the desktop; a row without a usable link ends here with a
    // message and no background work.
    const auto link = pageLink(row);
    if (!link) {
        state_.status = JobCommandMessages::noWebpage;
        announce();
        return;
    }
    auto desktop = desktop_;
    // The rows do not change, so the answer is only announced, without a refresh.
    inBackground([desktop, link = *link] { return desktop->openWebPage(link); },
                 [this](bool opened) {
                     state_.status = opened ? JobCommandMessages::openedWebpage : JobCommandMessages::webpageNotOpened;
                     announce();
                 });
}

// A row without a queue, or with a queue the workspace does not list, is not called stopped;
// workspaceStartBlock reports the unlisted queue separately.
bool AppModel::queueIsStopped(const JobSummary& row) const {
    if (!row.queueId) return false;
    for (const auto& queue : state_.workspace.queues) {
        if (queue.id == *row.queueId) return queue.stopped;
    }
    return false;
}

// Gives the reason the workspace keeps a row from starting, or nothing. A stopped queue is
// reported first, then a queue or category the workspace does not list. A row that names no queue
// or category skips that check.
std::optional<std::string> AppModel::workspaceStartBlock(const JobSummary& row) const {
    if (queueIsStopped(row)) return std::string(JobCommandMessages::queueStopped);
    const auto& workspace = state_.workspace;
    if (row.queueId && std::none_of(workspace.queues.begin(), workspace.queues.end(),
                                    [&](const auto& queue) { return queue.id == *row.queueId; }))
        return std::string(JobCommandMessages::workspaceUnavailable);
    if (row.categoryId && std::none_of(workspace.categories.begin(), workspace.categories.end(),
                                       [&](const auto& category) { return category.id == *row.categoryId; }))
        return std::string(JobCommandMessages::workspaceUnavailable);
    return std::nullopt;
}

}  // namespace tavro
