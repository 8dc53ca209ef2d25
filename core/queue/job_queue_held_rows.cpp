// The job queue's held rows: downloads saved for later, their start, and
// scheduled starts with the one timer that wakes the queue for them.

#include <algorithm>
#include <cmath>

#include "core/protocol/ipc_inbound_schema.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using State = JobSummary::State;

namespace ScheduledStarts {
// The timer wakes at the earliest due start, or after this long at the
// latest, and re-arms on every wake.
inline constexpr std::chrono::seconds longestSleep{30};
// A start that is already due gives a zero or negative wait; one due 5 seconds ago wakes the timer
// after 1 ms.
inline constexpr std::chrono::milliseconds shortestSleep{1};
}  // namespace ScheduledStarts

// Keeps the fraction of a second, which matters when the result is compared with start times in
// whole seconds.
double secondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A row whose queue is not found in the definitions does not count as stopped; callers test for an
// unresolved workspace separately.
bool queueStopped(const DownloadWorkspaceDefinitions& definitions, const JobSummary& row) {
    const auto queue = definitions.queue(row.queueId);
    return queue && queue->stopped;
}

EngineError badManifest(std::string_view message) { return EngineError::badManifest(std::string(message)); }

}  // namespace

// --- Saved downloads

std::optional<EngineError> JobQueue::enqueueWaiting(const CaptureJob& capture) {
    auto state = lock();
    return enqueueWaiting(state, capture);
}

// The row is added to a copy of the list, and that copy is saved before it becomes the queue's
// list. After a failed save the client gets an error and no row appears.
std::optional<EngineError> JobQueue::enqueueWaiting(Locked& state, const CaptureJob& given) {
    // Made safe here as admission makes it safe: the row keeps this id for
    // good, and it names the job's scratch folder on every attempt.
    CaptureJob capture = given;
    capture.jobId = sanitizedJobId(capture.jobId);
    // Runs after the id was sanitized, so it judges the id that will be stored.
    if (auto refusal = validateWaitingCapture(capture)) return refusal;
    JobSummary row = JobSummary::make(capture.jobId, capture.pageTitle, State::waiting, capture, category(capture.kind));
    row.sourceURL = capture.source.url;
    row.pageURL = capture.pageUrl;
    row.speedPreset = capture.speedPreset;
    JobRowList rows = state->rows.list();
    rows.push_back(row);
    try {
        persistWaitingRows(state, rows);
    } catch (const JobsFileSaveError&) {
        return EngineError::http(std::string(QueueMessages::librarySaveFailed));
    }
    state->rows.assign(std::move(rows));
    notifyChange(state, false);
    return std::nullopt;
}

// Fills in a missing file size first, so that the folder check in admitWaiting has a number to
// work with. The lock may be released in between, which is why admitWaiting checks the row from
// the start again.
std::optional<EngineError> JobQueue::startWaiting(const std::string& jobId, bool requireWaiting) {
    auto state = lock();
    if (auto error = inspectHeldFile(state, jobId, std::nullopt)) return error;
    return admitWaiting(state, jobId, requireWaiting);
}

std::optional<EngineError> JobQueue::inspectHeldFile(const std::string& jobId,
                                                     const std::optional<std::string>& scheduleId) {
    auto state = lock();
    return inspectHeldFile(state, jobId, scheduleId);
}

// Asks for the size of a saved plain file that has none yet. No error covers both "nothing to ask"
// and "size written", so it is not a permission to start; an error means that the row changed
// during the request. The size is set in memory only and reaches the file with a later save.
std::optional<EngineError> JobQueue::inspectHeldFile(Locked& state, const std::string& jobId,
                                                     const std::optional<std::string>& scheduleId,
                                                     std::stop_token stop) {
    const auto eligible = [&](const JobSummary& row) {
        // The condition has two readings: with a schedule id the row must be scheduled under just
        // that id, without one it must be waiting and carry no schedule.
        if (scheduleId ? row.state != State::scheduled || row.scheduleId != scheduleId
                       : row.state != State::waiting || row.scheduleId)
            return false;
        if (!row.capture || row.capture->kind != MediaKind::file || row.capture->expectedBytes) return false;
        if (row.capture->source.needsCredentialRefresh()) return false;
        if (tavro::unresolvedWorkspace(state->workspaceDefinitions, row) ||
            queueStopped(state->workspaceDefinitions, row) || validateRestoredDestination(row) ||
            validateWaitingCapture(*row.capture))
            return false;
        return true;
    };
    auto found = state->rows.find(jobId);
    if (!found || !eligible(*found)) return std::nullopt;
    // A copy, because the archive check releases the lock and the found row may change or go away
    // during it.
    const CaptureJob capture = *found->capture;
    // A file that was downloaded before is not asked about on the server. admitWaiting makes the
    // same check and reports it.
    if (previouslyDownloaded(state, capture)) return std::nullopt;
    // The archive was read with the lock released: take the row as it is now.
    found = state->rows.find(jobId);
    if (!found || !eligible(*found)) return std::nullopt;
    const JobSummary before = *found;

    const auto size = state.unlocked([&] { return fileSizeForAdmission(before.capture.value(), stop); });
    // After a stop the answer is dropped, even if a size did arrive.
    if (stop.stop_requested()) return std::nullopt;

    const auto index = state->rows.indexOf(jobId);
    // The whole row is compared, so any change during the request, such as a new schedule, keeps
    // the size from being written onto it.
    if (!index || state->rows.at(*index) != before) return badManifest(QueueMessages::savedChanged);
    state->rows.modify(*index, [&](JobSummary& row) { row.capture->expectedBytes = size; });
    return std::nullopt;
}

std::optional<EngineError> JobQueue::admitWaiting(const std::string& jobId, bool requireWaiting) {
    auto state = lock();
    return admitWaiting(state, jobId, requireWaiting);
}

// Turns a waiting row into a queued one. The early refusals leave the row untouched; those that go
// through waitingFailure also put their message on it. The queued row and the new pending list are
// saved first, then shown, and last the queue is asked to start work.
std::optional<EngineError> JobQueue::admitWaiting(Locked& state, const std::string& jobId, bool requireWaiting) {
    const auto row = state->rows.find(jobId);
    if (!row) return badManifest(QueueMessages::downloadNotFound);
    // A schedule has to be taken off first, as startScheduled and processScheduledStarts do
    // through disarmScheduled.
    if (row->state == State::scheduled) return badManifest(QueueMessages::rowScheduled);
    // For a row that has already left the waiting state the flag decides: a queued row is an error
    // with requireWaiting, and without it passes on to the next line as success. A failed row is
    // refused either way.
    if ((requireWaiting && row->state != State::waiting) || row->state == State::error)
        return badManifest(QueueMessages::noLongerWaiting);
    if (row->state != State::waiting) return std::nullopt;
    if (tavro::unresolvedWorkspace(state->workspaceDefinitions, *row)) return badManifest(QueueMessages::unresolvedRow);
    if (queueStopped(state->workspaceDefinitions, *row)) return badManifest(QueueMessages::queueStopped);
    if (auto refusal = validateRestoredDestination(*row)) return refusal;

    if (!row->capture) return waitingFailure(state, jobId, badManifest(QueueMessages::savedDetailsMissing));
    // Rows and pending captures are matched by job id, so a capture under another id could not be
    // found again for its row.
    if (row->capture->jobId != row->jobId)
        return waitingFailure(state, jobId, badManifest(QueueRowMessages::invalidSavedCapture));
    if (!isSafeJobId(row->jobId)) return waitingFailure(state, jobId, badManifest(QueueMessages::unsafeJobId));
    if (row->capture->source.needsCredentialRefresh())
        return waitingFailure(state, jobId, EngineError::loginRequired(std::string(QueueMessages::needsFreshSource)));
    if (auto refusal = validateWaitingCapture(*row->capture)) return waitingFailure(state, jobId, *refusal);

    // The preflight and the archive are read with the lock released; the
    // row must be the same one afterwards.
    const JobSummary before = *row;
    if (auto refusal = hiddenChosenFolder(state->workspaceDefinitions, state->outputDirectory, before.destination,
                                          before.categoryId))
        return waitingFailure(state, jobId, *refusal);
    const fs::path folder = tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory,
                                                   before.destination, before.categoryId);
    if (auto refusal = preflightUnlocked(state, folder, before.capture->expectedBytes))
        return waitingFailure(state, jobId, *refusal);
    // Uses the copy, not the row pointer, because the preflight may have released the lock.
    if (previouslyDownloaded(state, *before.capture))
        return waitingFailure(state, jobId, EngineError::previouslyDownloaded());
    // Equality of the whole row covers both unlocked checks at once: whatever changed in it, the
    // client is told to look again.
    const auto index = state->rows.indexOf(jobId);
    if (!index || state->rows.at(*index) != before) return badManifest(QueueMessages::savedChanged);

    // Preferences are applied at the start and not at saving time, so a row saved last week
    // follows today's settings.
    CaptureJob prepared = state->preferences.applying(*before.capture);
    if (prepared.kind == MediaKind::file) prepared.fileConnections = state->preferences.fileConnections;
    JobSummary changed = before;
    changed.state = State::queued;
    changed.message.reset();
    changed.capture = prepared;
    changed.speedPreset = prepared.speedPreset;
    changed.waitingNeedsSourceRefresh.reset();
    // Records the folder as it resolves at this moment, under the current definitions and output
    // directory.
    changed.admittedFolder = tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory,
                                                    before.destination, before.categoryId)
                                 .string();
    JobRowList rows = state->rows.list();
    rows.set(*index, changed);
    // The pending list is prepared as a copy too. With [a] pending, admitting b saves the rows in
    // the order for [a, b], and only then do both lists replace the old ones.
    PendingCaptures pending = state->pending;
    pending.push_back(prepared);
    rows = rowsInPendingOrder(rows, pending);
    try {
        persistWaitingRows(state, rows);
    } catch (const JobsFileSaveError&) {
        return waitingFailure(state, jobId, EngineError::http(std::string(QueueMessages::librarySaveFailed)));
    }
    state->rows.assign(std::move(rows));
    // A cancelled mark left under this id must not follow the row into the queue.
    state->cancelled.erase(jobId);
    state->pending = std::move(pending);
    notifyChange(state, false);
    requestKick(state);
    return std::nullopt;
}

// Puts the error's message on the first waiting row with the id and hands the same error back, so
// that callers can return the call directly. If no such row is left, nothing is written.
EngineError JobQueue::waitingFailure(Locked& state, const std::string& jobId, EngineError error) {
    std::optional<std::size_t> found;
    for (const std::size_t index : state->rows.indexesOf(jobId)) {
        if (state->rows.row(index)->state() != State::waiting) continue;
        found = index;
        break;
    }
    if (!found) return error;
    // Memory changes before the save here, unlike in the other operations: only a message is at
    // stake, not the state of the row.
    state->rows.modify(*found, [&](JobSummary& row) { row.message = error.message(); });
    try {
        persistWaitingRows(state, state->rows.list());
    } catch (const JobsFileSaveError&) {
        // The message shows meanwhile; the next save writes it.
    }
    notifyChange(state, false);
    return error;
}

// --- Scheduled starts

bool JobQueue::startableBySchedule(const QueueState& state, const JobSummary& row) const {
    // Used both for setting the timer and for choosing due rows, so the two agree. A blocked row
    // does neither until scheduleWaiting, disarmScheduled or cancelWaiting lifts the block.
    return row.state == State::scheduled && !state.blockedScheduledStarts.contains(row.jobId) &&
           !tavro::unresolvedWorkspace(state.workspaceDefinitions, row) &&
           !queueStopped(state.workspaceDefinitions, row) && !validateRestoredDestination(row);
}

// Sets, moves or, without a time, removes a row's schedule. The expected id must be the one the
// row has now, so a client with an outdated view cannot overwrite a newer schedule.
std::optional<EngineError> JobQueue::scheduleWaiting(const std::string& jobId,
                                                     std::optional<std::int64_t> scheduledStartAt,
                                                     const std::optional<std::string>& expectedScheduleId) {
    auto state = lock();
    const auto changed = [] { return badManifest(QueueMessages::scheduleChangedForTime); };
    const auto index = state->rows.indexOf(jobId);
    if (!index || !isHeld(state->rows.row(*index)->state())) return changed();
    const JobSummary row = state->rows.at(*index);
    // The ids must agree in both directions: a scheduled row needs its own id, and a row without a
    // schedule accepts none.
    if (row.scheduleId) {
        if (!expectedScheduleId || *expectedScheduleId != *row.scheduleId) return changed();
        try {
            IPCInboundSchema::scheduleIdentifier(expectedScheduleId);
        } catch (const std::exception&) {
            return badManifest(QueueMessages::invalidScheduleId);
        }
    } else if (expectedScheduleId) {
        return changed();
    }
    if (scheduledStartAt) {
        const double now = secondsSince1970(clock_->now());
        const std::int64_t t = *scheduledStartAt;
        // The start must lie strictly ahead: at 1000.5 a start at 1000 is refused and one at 1001
        // is accepted.
        if (t < 1 || t > JobSummaryLimits::latestScheduledStart || !std::isfinite(now) ||
            !(now < static_cast<double>(t)))
            return badManifest(QueueMessages::invalidStartTime);
    }

    JobSummary target = row;
    target.state = scheduledStartAt ? State::scheduled : State::waiting;
    target.scheduledStartAt = scheduledStartAt;
    // Each schedule gets a new id, even for the same time, so that a request or a timer pass
    // holding the old id no longer matches.
    target.scheduleId = scheduledStartAt ? std::optional<std::string>(makeUuid()) : std::nullopt;
    if (scheduledStartAt) target.hadScheduledStart = true;
    // A row that needs a fresh source can still be scheduled, but its message says so right away
    // and not only when the time comes.
    if (!target.capture || target.capture->source.needsCredentialRefresh()) {
        target.message = std::string(QueueMessages::needsFreshSource);
    } else {
        target.message.reset();
    }
    JobRowList rows = state->rows.list();
    rows.set(*index, target);
    try {
        persistWaitingRows(state, rows);
    } catch (const JobsFileSaveError&) {
        return EngineError::http(std::string(QueueMessages::librarySaveFailed));
    }
    state->rows.assign(std::move(rows));
    // The new schedule is on disk, so a block or warning from an earlier failed save no longer
    // applies.
    state->blockedScheduledStarts.erase(jobId);
    state->scheduledStartWarnings.erase(jobId);
    // Comes after the rows were replaced, because the timer is set from the queue's current rows.
    armScheduledStartTask(state);
    notifyChange(state, false);
    return std::nullopt;
}

// Starts a scheduled row ahead of its time. Definitions, folder and size are checked while the
// schedule still stands, so a refusal there leaves it in place. Once the schedule is off, a
// refusal from admitWaiting leaves the row waiting.
std::optional<EngineError> JobQueue::startScheduled(const std::string& jobId, const std::string& expectedScheduleId) {
    auto state = lock();
    try {
        IPCInboundSchema::scheduleIdentifier(std::optional<std::string>(expectedScheduleId));
    } catch (const std::exception&) {
        return badManifest(QueueMessages::invalidScheduleId);
    }
    // Finding no row is not reported here; disarmScheduled below then refuses with its own
    // message.
    std::optional<JobSummary> found;
    for (const std::size_t index : state->rows.indexesOf(jobId)) {
        if (state->rows.row(index)->packed().scheduleId() != expectedScheduleId) continue;
        found = state->rows.at(index);
        break;
    }
    if (found) {
        const JobSummary row = *found;
        if (tavro::unresolvedWorkspace(state->workspaceDefinitions, row)) return badManifest(QueueMessages::unresolvedRow);
        if (queueStopped(state->workspaceDefinitions, row)) return badManifest(QueueMessages::queueStopped);
        if (auto refusal = validateRestoredDestination(row)) return refusal;
        const fs::path folder =
            tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory, row.destination, row.categoryId);
        const auto bytes = row.capture ? row.capture->expectedBytes : std::nullopt;
        if (auto refusal = preflightUnlocked(state, folder, bytes)) return refusal;
    }
    if (auto error = inspectHeldFile(state, jobId, expectedScheduleId)) return error;
    // Has to come before admitWaiting, which refuses a row that is still scheduled.
    if (auto error = disarmScheduled(state, jobId, expectedScheduleId, std::nullopt)) return error;
    // The timer may have been set for this very row, so it is set anew for those that remain.
    armScheduledStartTask(state);
    return admitWaiting(state, jobId, false);
}

std::optional<EngineError> JobQueue::disarmScheduled(const std::string& jobId, const std::string& expectedScheduleId,
                                                     const std::optional<std::string>& message) {
    auto state = lock();
    return disarmScheduled(state, jobId, expectedScheduleId, message);
}

// Takes the schedule off and leaves the row waiting, if it still has the expected id. After
// success the timer is not touched: startScheduled and processScheduledStarts set it themselves.
std::optional<EngineError> JobQueue::disarmScheduled(Locked& state, const std::string& jobId,
                                                     const std::string& expectedScheduleId,
                                                     const std::optional<std::string>& message) {
    const auto index = state->rows.indexOf(jobId);
    if (!index || state->rows.row(*index)->state() != State::scheduled ||
        state->rows.row(*index)->packed().scheduleId() != expectedScheduleId)
        return badManifest(QueueMessages::scheduleChanged);
    JobSummary row = state->rows.at(*index);
    row.state = State::waiting;
    row.scheduledStartAt.reset();
    row.scheduleId.reset();
    row.message = message;
    JobRowList rows = state->rows.list();
    rows.set(*index, row);
    try {
        persistWaitingRows(state, rows);
    } catch (const JobsFileSaveError&) {
        // The row stays scheduled here, so scheduledFailure blocks it; otherwise each following
        // pass would try the same row again.
        return scheduledFailure(state, jobId, QueueMessages::scheduleNotSaved, QueueMessages::scheduleRecovery);
    }
    state->rows.assign(std::move(rows));
    state->blockedScheduledStarts.erase(jobId);
    state->scheduledStartWarnings.erase(jobId);
    notifyChange(state, false);
    return std::nullopt;
}

// Tells the client what failed, and keeps the reason as a warning for the row, whose schedule
// stays as it was.
EngineError JobQueue::scheduledFailure(Locked& state, const std::string& jobId, std::string_view message,
                                       std::string_view recovery) {
    std::string text(message);
    text += QueueMessages::scheduleBlocked;
    text += QueueMessages::schedulePreviousKept;
    text += recovery;
    // The block must be in place before the timer is set. An overdue row that is not blocked would
    // wake the queue every millisecond for as long as saving fails.
    state->blockedScheduledStarts.insert(jobId);
    state->scheduledStartWarnings.insert_or_assign(jobId, text);
    armScheduledStartTask(state);
    notifyChange(state, false);
    return EngineError::http(std::move(text));
}

Scheduler::TaskId JobQueue::scheduledStartTask() const { return lock()->scheduledStartTask; }

// Replaces the timer with one for the earliest startable row, or with none if there is no such
// row. Call it after the rows and blocks have changed, since it reads both.
void JobQueue::armScheduledStartTask(Locked& state) {
    // Zero stands for no timer.
    if (state->scheduledStartTask != 0) scheduler_.cancel(state->scheduledStartTask);
    state->scheduledStartTask = 0;
    // Raised also when no timer follows, so a callback already on its way finds a different number
    // and does nothing.
    const std::uint64_t generation = ++state->scheduledStartGeneration;

    std::optional<std::int64_t> earliest;
    for (const auto& stored : state->rows.list()) {
        // Only scheduled rows are unpacked.
        if (stored->state() != State::scheduled || !stored->packed().scheduledStartAt()) continue;
        const JobSummary row = stored->summary();
        if (!row.scheduledStartAt || !startableBySchedule(*state, row)) continue;
        if (!earliest || *row.scheduledStartAt < *earliest) earliest = row.scheduledStartAt;
    }
    if (!earliest) return;
    const double now = secondsSince1970(clock_->now());
    if (!std::isfinite(now)) return;
    const std::chrono::duration<double> untilDue(static_cast<double>(*earliest) - now);
    // A start 90 seconds ahead is reached in sleeps of 30 seconds, and each wake looks at the
    // clock again. Only waits under 30 seconds are converted to nanoseconds, so a start far ahead
    // cannot overflow them.
    std::chrono::nanoseconds delay = ScheduledStarts::longestSleep;
    if (untilDue < ScheduledStarts::longestSleep)
        delay = std::max<std::chrono::nanoseconds>(std::chrono::duration_cast<std::chrono::nanoseconds>(untilDue),
                                                   ScheduledStarts::shortestSleep);
    // Delays run on the scheduler's clock; the application's keeps counting
    // through a suspend, so a start due during one fires on wake-up, once.
    state->scheduledStartTask = scheduler_.runAfter(delay, [weak = weak_from_this(), generation] {
        if (const auto alive = weak.lock()) alive->scheduledStartTimerFired(generation);
    });
}

void JobQueue::scheduledStartTimerFired(std::uint64_t generation) {
    auto state = lock();
    if (closing_) return;
    // A timer that was re-armed after this one was taken off the scheduler
    // does nothing, so no row starts twice.
    if (generation != state->scheduledStartGeneration) return;
    // This timer has fired; its id must not be cancelled later by armScheduledStartTask.
    state->scheduledStartTask = 0;
    // Due rows may ask a server for a file's size and check their folders:
    // that runs on a worker, never on the scheduler's one thread, which
    // every other timer of the application shares. One pass at a time; a
    // wake during a pass runs one more after it.
    if (state->scheduledStartsRunning) {
        // Seen by the loop of the running pass, which then goes round once more, however many
        // wakes came in.
        state->scheduledStartsAgain = true;
        return;
    }
    state->scheduledStartsRunning = true;
    {
        // The running flag has its own mutex so that waitForScheduledStarts can wait without the
        // queue's lock, which the pass needs to finish.
        const std::lock_guard guard(scheduledPassMutex_);
        scheduledPassRunning_ = true;
    }
    // Holds a plain pointer to the queue. That is enough because the worker calls it while its own
    // strong reference is still alive.
    const auto ended = [this] {
        {
            const std::lock_guard guard(scheduledPassMutex_);
            scheduledPassRunning_ = false;
        }
        scheduledPassDone_.notify_all();
    };
    const bool started = spawnWorker([weak = weak_from_this(), ended](std::stop_token stop) {
        const auto alive = weak.lock();
        if (!alive) return;
        {
            auto locked = alive->lock();
            do {
                // Cleared before the pass, not after it: a wake that arrives while the pass has
                // released the lock then stays recorded.
                locked->scheduledStartsAgain = false;
                if (alive->closing_) break;
                alive->processScheduledStarts(locked, stop);
            } while (locked->scheduledStartsAgain);
            // Cleared under the same hold of the lock as the loop's last test, so no wake can fall
            // between the two and be lost.
            locked->scheduledStartsRunning = false;
        }
        ended();
    });
    // Without a worker both flags are taken back; otherwise later wakes would wait for a pass that
    // never runs, and so would waitForScheduledStarts.
    if (!started) {
        state->scheduledStartsRunning = false;
        ended();
    }
}

void JobQueue::waitForScheduledStarts() const {
    std::unique_lock lock(scheduledPassMutex_);
    // The condition is tested under the mutex, so it returns at once when no pass runs and does
    // not miss an end that comes just before the wait.
    scheduledPassDone_.wait(lock, [&] { return !scheduledPassRunning_; });
}

void JobQueue::processScheduledStarts() {
    auto state = lock();
    processScheduledStarts(state);
}

// Collects the due rows first, then handles them one by one, checking each again because the lock
// may be released on the way. A row that fails is skipped and does not hold up the others.
void JobQueue::processScheduledStarts(Locked& state, std::stop_token stop) {
    struct Candidate {
        std::size_t position;
        std::string jobId;
        std::string scheduleId;
        std::int64_t time;
    };
    const double now = secondsSince1970(clock_->now());
    if (!std::isfinite(now)) {
        armScheduledStartTask(state);
        return;
    }
    std::vector<Candidate> candidates;
    const JobRowList items = state->rows.list();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i]->state() != State::scheduled) continue;
        const JobSummary row = items.at(i);
        if (!startableBySchedule(*state, row) || !row.scheduledStartAt || !row.scheduleId) continue;
        // A start equal to the current time counts as due.
        if (static_cast<double>(*row.scheduledStartAt) > now) continue;
        candidates.push_back({i, row.jobId, *row.scheduleId, *row.scheduledStartAt});
    }
    // Earliest start first, with equal times kept in list order: A at 300, B at 100 and C at 100
    // run as B, C, A.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.time < b.time; });

    for (const auto& candidate : candidates) {
        if (const auto row = state->rows.find(candidate.jobId);
            row && row->capture && row->capture->kind == MediaKind::file && !row->capture->expectedBytes) {
            if (inspectHeldFile(state, candidate.jobId, candidate.scheduleId, stop)) continue;
            // Returns without setting a new timer, as the worker has been told to end.
            if (stop.stop_requested()) return;
        }
        // The clock is read again because asking for a size takes time and the clock may have been
        // set back since; such a row waits for a later pass.
        const double checked = secondsSince1970(clock_->now());
        if (!std::isfinite(checked)) continue;
        const auto row = state->rows.find(candidate.jobId);
        // Compared with the candidate's id and time, so a row that was cancelled or rescheduled
        // during an unlocked check is left alone.
        if (!row || row->state != State::scheduled || row->scheduleId != candidate.scheduleId ||
            row->scheduledStartAt != candidate.time || tavro::unresolvedWorkspace(state->workspaceDefinitions, *row) ||
            queueStopped(state->workspaceDefinitions, *row) || validateRestoredDestination(*row) ||
            checked < static_cast<double>(candidate.time))
            continue;
        // The schedule is taken off on disk before the start. If the program ends between the two,
        // the row comes back waiting and not due a second time.
        if (disarmScheduled(state, candidate.jobId, candidate.scheduleId,
                            std::string(QueueMessages::scheduledTimeReached)))
            continue;
        // The result is not needed: a refusal leaves the row waiting, with either the reason or
        // the note that its time was reached as its message.
        admitWaiting(state, candidate.jobId, false);
    }
    // Sets the timer for the starts that remain, including rows skipped above that are still
    // startable.
    armScheduledStartTask(state);
}

}  // namespace tavro
