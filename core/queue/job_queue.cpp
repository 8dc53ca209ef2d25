#include "core/queue/job_queue.h"

#include <algorithm>
#include <utility>

#include "core/model/destination_preflight.h"
#include "core/queue/job_listings.h"
#include "core/queue/queue_files.h"
#include "core/queue/queue_workspace.h"
#include "core/queue/workspace_edits.h"
#include "core/queue/workspace_file.h"
#include "core/util/crypto.h"

namespace tavro {

std::shared_ptr<JobQueue> JobQueue::create(Engine engine, Scheduler& scheduler, JobQueueOptions options) {
    auto queue = std::make_shared<JobQueue>(Construction{}, std::move(engine), scheduler, std::move(options));
    // The coalescer is the queue's and calls nothing once it is gone, so its
    // trailing call needs no reference at all.
    queue->coalescer_ = std::make_unique<ChangeCoalescer>(
        scheduler, QueueLimits::progressInterval, QueueLimits::trailingNotification,
        [raw = queue.get()] { raw->callOnChange(); });
    // The owner's count: its last copy shuts the queue down where the owner
    // lets go, then drops the reference its own threads share (they hold it
    // weakly and only for short work, so they may still be the last to let
    // go, but by then nothing is left to wait for).
    JobQueue* const raw = queue.get();
    return std::shared_ptr<JobQueue>(raw, [queue = std::move(queue)](JobQueue*) mutable {
        queue->shutdown();
        queue.reset();
    });
}

JobQueue::JobQueue(Construction, Engine engine, Scheduler& scheduler, JobQueueOptions options)
    : engine_(std::move(engine)),
      scheduler_(scheduler),
      diagnostics_(std::move(options.diagnostics)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemWallClock>()),
      fileSystem_(options.fileSystem ? std::move(options.fileSystem)
                                     : std::shared_ptr<const PrivateFileSystem>(std::make_shared<PosixPrivateFileSystem>())),
      desktopOpener_(options.desktopOpener
                         ? std::move(options.desktopOpener)
                         : std::make_shared<FreedesktopOpener>(std::make_shared<PosixProgramLauncher>())),
      digestCache_(options.digestCache ? std::move(options.digestCache) : std::make_shared<ArtifactDigestCache>()),
      probeClock_(options.probeClock ? std::move(options.probeClock) : std::make_shared<BootClock>()),
      readOnly_(options.readOnly) {
    // A reading queue saves nothing, from the first change on.
    savesClosed_ = readOnly_;
    auto state = lock();
    state->outputDirectory = std::move(options.outputDirectory);
    state->workspaceRevision = makeUuid();
    state->libraryGeneration = makeUuid();
    state->downloadControlRevision = makeUuid();
    state->persistURL = std::move(options.persistURL);
    state->onChange = std::move(options.onChange);
    state->probeURL = std::move(options.probeURL);
    state->minimumBytes = options.minimumBytes;
    state->maxConcurrent = std::max<std::int64_t>(options.maxConcurrent, 1);
    if (state->persistURL) {
        store_ = std::make_unique<JobsStore>(*state->persistURL, fileSystem_, diagnostics_, clock_,
                                             readOnly_ ? JobsStore::Access::read : JobsStore::Access::own);
        publications_ = std::make_shared<const PublicationRecords>(PublicationRecords::besideJobsFile(*state->persistURL));
    }
}

JobQueue::~JobQueue() {
    shutdown();
    // Waits for a trailing notification that is calling back right now.
    coalescer_.reset();
}

void JobQueue::shutdown() {
    if (closing_.exchange(true)) return;
    // The archive's records gather for no one any more.
    archiveRecords_.hurry();
    {
        auto state = lock();
        state->onChange = nullptr;
        cancelSaveRetry(state);
        if (state->scheduledStartTask != 0) scheduler_.cancel(state->scheduledStartTask);
        state->scheduledStartTask = 0;
        ++state->scheduledStartGeneration;
        for (auto& [jobId, retry] : state->subtitleRetries) retry.stop.request_stop();
        for (auto& [jobId, active] : state->active) active.stop.request_stop();
    }
    std::optional<std::thread::id> reportedFor;
    {
        const std::lock_guard guard(reportingMutex_);
        if (const auto found = reportingFor_.find(std::this_thread::get_id()); found != reportingFor_.end())
            reportedFor = found->second;
    }
    // An owner that let go on a worker's own thread, or on a thread that
    // worker waits for, cannot wait for it; that worker settles nothing
    // from here on (closing_). Work accepted before this still runs, with
    // its token stopped.
    workers_.close([&](std::thread::id worker) { return worker == reportedFor; });
    fileCheckRunner_->close();
    // The archive's last records are written, and their failures told,
    // while the job file may still take them.
    archiveRecords_.finish();
    {
        auto state = lock();
        // An attempt cut short settled nothing: its row still says running,
        // which nothing makes true any more.
        for (const auto& [jobId, attempt] : state->active) {
            const auto index = state->rows.indexOf(jobId);
            if (!index || state->rows.row(*index)->state() != JobSummary::State::running) continue;
            state->rows.modify(*index, [](JobSummary& row) {
                row.state = JobSummary::State::queued;
                row.message.reset();
            });
            state->jobsFileBehind = true;
        }
        if (state->jobsFileBehind) writePersistence(state);
        savesClosed_ = true;
    }
    // What was saved reaches storage before a new queue may take the files.
    if (store_) store_->close();
}

JobQueue::ReportingFor::ReportingFor(JobQueue& queue, std::thread::id worker) : queue_(queue) {
    const std::lock_guard guard(queue_.reportingMutex_);
    added_ = queue_.reportingFor_.try_emplace(std::this_thread::get_id(), worker).second;
}

JobQueue::ReportingFor::~ReportingFor() {
    if (!added_) return;
    const std::lock_guard guard(queue_.reportingMutex_);
    queue_.reportingFor_.erase(std::this_thread::get_id());
}

// --- Settings

void JobQueue::setOutputDirectory(const std::filesystem::path& folder) {
    auto state = lock();
    state->outputDirectory = folder;
    state->workspaceRevision = makeUuid();
    state->libraryGeneration = makeUuid();
    state->downloadControlRevision = makeUuid();
}

void JobQueue::setOnChange(std::function<void()> onChange) {
    auto state = lock();
    state->onChange = std::move(onChange);
}

void JobQueue::setPreferences(const DownloadPreferences& preferences) {
    auto state = lock();
    state->downloadControlRevision = makeUuid();
    state->preferences = preferences;
    state->maxConcurrent = std::max<std::int64_t>(preferences.maxConcurrent, 1);
    engine_.limiter()->setLimit(preferences.maxBytesPerSecond());
    applyLiveLimits(state);
    requestKick(state);
}

std::optional<EngineError> JobQueue::setJobSpeed(const std::string& jobId, SpeedPreset preset) {
    auto state = lock();
    const std::optional<std::int64_t> rate = state->preferences.limit(preset);
    if (const auto index = state->rows.indexOf(jobId)) {
        state->rows.modify(*index, [&](JobSummary& row) {
            row.speedPreset = preset;
            if (row.capture) {
                row.capture->speedPreset = preset;
                row.capture->maxBytesPerSecond = rate;
            }
        });
    }
    const auto pending = std::find_if(state->pending.begin(), state->pending.end(),
                                      [&](const CaptureJob& capture) { return capture.jobId == jobId; });
    if (pending != state->pending.end()) {
        pending->speedPreset = preset;
        pending->maxBytesPerSecond = rate;
    }
    engine_.setJobLimit(jobId, rate, preset == SpeedPreset::useDefault);

    std::optional<EngineError> answer;
    if (writePersistence(state)) answer = EngineError::http(std::string(QueueMessages::changeNotSaved));
    notifyChange(state, false);
    return answer;
}

std::size_t JobQueue::outstandingAttemptCount() const { return lock()->active.size(); }

std::optional<JobAttemptToken> JobQueue::runningAttempt(const std::string& jobId) const {
    auto state = lock();
    const auto active = state->active.find(jobId);
    if (active == state->active.end()) return std::nullopt;
    return active->second.token;
}
std::int64_t JobQueue::maxConcurrent() const { return lock()->maxConcurrent; }
DownloadPreferences JobQueue::preferences() const { return lock()->preferences; }
std::string JobQueue::libraryGeneration() const { return lock()->libraryGeneration; }
std::string JobQueue::downloadControlRevision() const { return lock()->downloadControlRevision; }

// --- The job file

std::optional<JobsFileSaveError> JobQueue::writePersistence(Locked& state) {
    if (!store_ || state->snapshotReadFailed || savesClosed_) return std::nullopt;
    cancelSaveRetry(state);
    try {
        state->lastSaveTicket = store_->save(state->rows.list());
        if (state->jobsFileBehind) log(LogLevel::info, "queue.saveRecovered", "The download library was saved again.");
        state->jobsFileBehind = false;
        return std::nullopt;
    } catch (const JobsFileSaveError& error) {
        state->jobsFileBehind = true;
        log(LogLevel::warn, "queue.saveFailed", error.detail(), error.code());
        armSaveRetry(state);
        return error;
    }
}

void JobQueue::persistWaitingRows(Locked& state, const JobRowList& rows) {
    if (state->snapshotReadFailed) throw JobsFileSaveError(JobsFileSaveError::Case::libraryUnreadable);
    if (!store_ || savesClosed_) throw JobsFileSaveError(JobsFileSaveError::Case::noJobsFile);
    try {
        state->lastSaveTicket = store_->save(rows);
    } catch (const JobsFileSaveError& error) {
        log(LogLevel::warn, "queue.saveFailed", error.detail(), error.code());
        throw;
    }
    // The file now holds the list the caller adopts next, with every change
    // that was owed.
    cancelSaveRetry(state);
    state->jobsFileBehind = false;
    // The caller answers once the change is on storage too: waited for with
    // the lock let go, so the queue goes on meanwhile and the changes of
    // callers that wait together share one flush.
    state.defer([this, ticket = state->lastSaveTicket] { awaitDurable(ticket); });
}

void JobQueue::awaitDurable(std::uint64_t ticket) {
    try {
        store_->waitDurable(ticket);
    } catch (const JobsFileSaveError&) {
        // The store writes the library whole at its next save: asked for
        // now, not at some later change. (The store logged the failure.)
        auto state = lock();
        state->jobsFileBehind = true;
        armSaveRetry(state);
    }
}

void JobQueue::armSaveRetry(Locked& state) {
    if (state->scheduledPersistenceTask != 0 || closing_) return;
    const std::uint64_t generation = ++state->persistenceGeneration;
    state->scheduledPersistenceTask =
        scheduler_.runAfter(QueueLimits::saveRetryDelay, [weak = weak_from_this(), generation] {
            if (const auto alive = weak.lock()) alive->retrySave(generation);
        });
}

void JobQueue::cancelSaveRetry(Locked& state) {
    if (state->scheduledPersistenceTask != 0) scheduler_.cancel(state->scheduledPersistenceTask);
    state->scheduledPersistenceTask = 0;
    ++state->persistenceGeneration;
}

void JobQueue::retrySave(std::uint64_t generation) {
    auto state = lock();
    if (generation != state->persistenceGeneration) return;
    state->scheduledPersistenceTask = 0;
    if (state->jobsFileBehind) writePersistence(state);
}

// --- Notification

void JobQueue::notifyChange(Locked& state, bool coalesce) {
    if (coalesce) {
        state.defer([this] { coalescer_->changed(); });
        return;
    }
    state->downloadControlRevision = makeUuid();
    state.defer([this] { coalescer_->changedNow(); });
}

void JobQueue::callOnChange() {
    // Touches nothing of the queue after the call: an owner may let go of
    // it inside its callback.
    const auto onChange = monitor_.with([](QueueState& state) { return state.onChange; });
    if (onChange) onChange();
}

// --- Limits and scheduling

void JobQueue::applyLiveLimits(Locked& state) {
    const std::optional<std::int64_t> rate = state->preferences.maxBytesPerSecond();
    auto& rows = state->rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Finished rows are left alone: their captures take the rate of the
        // moment again whenever they start, and touching every one would
        // write the whole library for a change of speed.
        const JobSummary::State rowState = rows.row(i)->state();
        if (isHeld(rowState) || !isUnfinished(rowState)) continue;
        const JobSummary row = rows.at(i);
        const SpeedPreset effective =
            row.speedPreset.value_or(row.capture && row.capture->speedPreset ? *row.capture->speedPreset
                                                                             : SpeedPreset::useDefault);
        if (effective != SpeedPreset::useDefault) continue;
        if (row.capture && row.capture->maxBytesPerSecond != rate)
            rows.modify(i, [&](JobSummary& changed) { changed.capture->maxBytesPerSecond = rate; });
        engine_.setJobLimit(row.jobId, rate, true);
    }
    for (auto& capture : state->pending) {
        if (capture.speedPreset.value_or(SpeedPreset::useDefault) == SpeedPreset::useDefault)
            capture.maxBytesPerSecond = rate;
    }
}

void JobQueue::requestKick(Locked&) {
    if (closing_ || readOnly_) return;
    // Runs after the current operation has let go of the lock, and never
    // keeps a queue alive that its owner dropped.
    scheduler_.runAfter(std::chrono::nanoseconds::zero(), [weak = weak_from_this()] {
        if (const auto alive = weak.lock()) alive->kick();
    });
}

void JobQueue::log(LogLevel level, std::string event, std::string message, std::optional<std::string> code,
                   std::optional<std::string> jobId, std::map<std::string, std::string> extra) {
    if (!diagnostics_) return;
    LogEvent record;
    record.ts = clock_->now();
    record.level = level;
    record.event = std::move(event);
    record.jobId = std::move(jobId);
    record.code = std::move(code);
    record.message = std::move(message);
    record.extra = std::move(extra);
    diagnostics_->log(record);
}

// --- Listings

std::vector<JobSummary> JobQueue::list() const { return list(false); }

std::vector<JobSummary> JobQueue::list(bool includeDesktopRevision) const {
    const ListingPicture picture = monitor_.with([](QueueState& state) { return listingPicture(state); });
    return listRows(picture, includeDesktopRevision);
}

LocalQueueSnapshot JobQueue::localSnapshot() const {
    SnapshotDraft draft = monitor_.with([](QueueState& state) { return draftLocalSnapshot(state); });
    // File identities are read with the lock released: a slow volume holds
    // up this snapshot only.
    draft.snapshot.completions = unchangedCompletions(draft.candidates);
    return std::move(draft.snapshot);
}

std::vector<OutboundMessage> JobQueue::listForDesktopIPC() const {
    const ListingPicture picture = monitor_.with([](QueueState& state) { return listingPicture(state); });
    return tavro::listForDesktopIPC(picture);
}

std::vector<JobSummary> JobQueue::listForHost() const {
    // Copied with the lock released: many bridges may ask at once.
    return *sharedListForHost();
}

std::shared_ptr<const std::vector<JobSummary>> JobQueue::sharedListForHost() const {
    const ListingPicture picture = monitor_.with([](QueueState& state) { return listingPicture(state); });
    return hostListMemo_.list(picture);
}

std::vector<JobSummary> JobQueue::compactForHost(const std::vector<JobSummary>& rows) const {
    return monitor_.with([&](QueueState& state) { return tavro::compactForHost(state, rows); });
}

JobSummary JobQueue::desktopSummary(const JobSummary& row) const {
    return monitor_.with([&](QueueState& state) { return tavro::desktopSummary(state, row); });
}

// --- Workspace

DownloadWorkspace JobQueue::workspace() const {
    return monitor_.with([](QueueState& state) { return workspaceView(state); });
}

void JobQueue::loadWorkspace() {
    auto state = lock();
    loadWorkspace(state);
}

void JobQueue::loadWorkspace(Locked& state) {
    if (!state->persistURL) return;
    state->workspaceRevision = makeUuid();
    WorkspaceFileRead read = readWorkspaceFile(workspaceFilePath(*state->persistURL));
    state->workspaceDefinitions = std::move(read.definitions);
    state->workspaceReadFailed = read.unreadable;
}

std::optional<EngineError> JobQueue::editWorkspace(const DownloadWorkspaceEdit& edit,
                                                   const std::string& expectedRevision) {
    auto state = lock();
    // Compared with the revision clients are shown: while the workspace is
    // unreadable that is the empty one, so a client that quotes it learns
    // that the workspace cannot be edited rather than that it is stale.
    if (expectedRevision != workspaceView(*state).revision)
        return EngineError::badManifest(std::string(QueueMessages::workspaceStale));
    if (state->workspaceReadFailed || !state->persistURL)
        return EngineError::http(std::string(QueueMessages::workspaceUnavailable));

    WorkspaceEditOutcome outcome;
    try {
        outcome = applyWorkspaceEdit(edit, state->workspaceDefinitions, state->rows);
    } catch (const EngineError& refusal) {
        return refusal;
    }

    const auto saveFailed = [] { return EngineError::http(std::string(QueueMessages::workspaceSaveFailed)); };
    if (outcome.definitions == state->workspaceDefinitions) {
        if (outcome.rows && !outcome.rows->sameRows(state->rows.list())) {
            try {
                persistWaitingRows(state, *outcome.rows);
            } catch (const JobsFileSaveError&) {
                return saveFailed();
            }
            state->rows.assign(std::move(*outcome.rows));
        }
    } else {
        std::string bytes;
        try {
            bytes = encodeWorkspaceFile(outcome.definitions);
        } catch (const std::exception&) {
            return saveFailed();
        }
        if (bytes.size() > WorkspaceLimits::maxFileBytes)
            return EngineError::http(std::string(QueueMessages::workspaceTooLarge));
        try {
            writeQueueSnapshot(bytes, workspaceFilePath(*state->persistURL), *fileSystem_);
        } catch (const PrivateSnapshotError& error) {
            log(LogLevel::warn, "workspace.saveFailed", error.userMessage(), error.code());
            return saveFailed();
        }
        state->workspaceDefinitions = std::move(outcome.definitions);
    }

    state->workspaceRevision = makeUuid();
    processScheduledStarts(state);
    notifyChange(state, false);
    requestKick(state);
    return std::nullopt;
}

std::optional<std::vector<std::size_t>> JobQueue::workspaceTargets(const std::vector<DesktopJobTarget>& targets) const {
    return monitor_.with([&](QueueState& state) { return tavro::workspaceTargets(state.rows, targets); });
}

CaptureJob JobQueue::resolveWorkspaceIntent(CaptureJob capture) const {
    auto state = lock();
    return tavro::resolveWorkspaceIntent(*state, std::move(capture));
}

std::filesystem::path JobQueue::effectiveFolder(const std::optional<DownloadDestination>& destination,
                                                const std::optional<std::string>& categoryId) const {
    return monitor_.with([&](QueueState& state) {
        return tavro::effectiveFolder(state.workspaceDefinitions, state.outputDirectory, destination, categoryId);
    });
}

std::optional<EngineError> JobQueue::preflightDestination(const std::optional<DownloadDestination>& destination,
                                                          const std::optional<std::string>& categoryId,
                                                          std::optional<std::int64_t> requiredBytes) const {
    const std::filesystem::path folder = effectiveFolder(destination, categoryId);
    const DestinationPreflightStatus status =
        DestinationPreflight::inspectDestination(folder.string(), requiredBytes, engine_.destinationDetector(), true);
    if (status.isReady()) return std::nullopt;
    return EngineError::http(status.errorMessage().value_or(std::string(PreflightMessages::localUnavailable)));
}

bool JobQueue::unresolvedWorkspace(const JobSummary& row) const {
    return monitor_.with([&](QueueState& state) { return tavro::unresolvedWorkspace(state.workspaceDefinitions, row); });
}

}  // namespace tavro
