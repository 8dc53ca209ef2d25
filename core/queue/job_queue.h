#pragma once
// The job queue: the one owner of every download row of the application,
// with the workspace of named queues and categories, the attempt ledger and
// the job file "jobs.json" beside its two side files.
//
// It is a serialised object: every operation takes the queue's lock, so no
// operation observes another half done; long work (a folder preflight, file
// identities for the snapshot) runs with the lock released and the state is
// read again after. The change callback is never called with the lock held:
// structural changes call it at once, after the job file was written;
// progress at most every 0.25 s with one trailing call 250 ms after the
// first held-back change (on the scheduler's thread).
//
// Every row that leaves the queue (lists, snapshots, replies, the job file)
// is a redacted copy. The job file is written only through the private
// snapshot writer. A save that fails is logged and remembered: the file is
// written again at the next change or after a short delay, and an operation
// whose own save failed says so.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/model/capture_job.h"
#include "core/model/download_destination.h"
#include "core/model/download_preferences.h"
#include "core/model/download_workspace.h"
#include "core/model/download_workspace_edit.h"
#include "core/model/engine_error.h"
#include "core/model/job_summary.h"
#include "core/model/speed_preset.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/protocol/outbound_message.h"
#include "core/queue/jobs_file.h"
#include "core/queue/local_queue_snapshot.h"
#include "core/queue/queue_messages.h"
#include "core/queue/queue_state.h"
#include "core/runtime/change_coalescer.h"
#include "core/runtime/log_sink.h"
#include "core/runtime/monitor.h"
#include "core/runtime/scheduler.h"
#include "core/util/clock.h"

namespace tavro {

struct JobQueueOptions {
    // The default folder of jobs without a destination or category folder.
    std::filesystem::path outputDirectory;
    // "jobs.json"; absent: the queue lives in memory and touches no file.
    std::optional<std::filesystem::path> persistURL;
    std::function<void()> onChange;
    // ffprobe for file checks.
    std::optional<std::filesystem::path> probeURL;
    std::int64_t minimumBytes = QueueLimits::defaultMinimumBytes;
    // Below 1 counts as 1.
    std::int64_t maxConcurrent = QueueLimits::defaultMaxConcurrent;
    // Null: nothing is logged.
    std::shared_ptr<LogSink> diagnostics;
    // The clock of every time comparison; null: the system clock.
    std::shared_ptr<const WallClock> clock;
    // The calls of the file writer; null: POSIX. Tests inject failures here.
    std::shared_ptr<const PrivateFileSystem> fileSystem;
};

class JobQueue : public std::enable_shared_from_this<JobQueue> {
    struct Construction {};

public:
    // Reads nothing from disk and starts nothing. Delayed work (trailing
    // notifications, save retries, scheduling passes) runs on `scheduler`,
    // which must outlive the queue; those tasks hold the queue weakly.
    static std::shared_ptr<JobQueue> create(Engine engine, Scheduler& scheduler, JobQueueOptions options);
    JobQueue(Construction, Engine engine, Scheduler& scheduler, JobQueueOptions options);
    // Calls off the pending save retry; a trailing notification already
    // calling back is waited for.
    ~JobQueue();

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // --- Settings

    // Also renews the workspace revision, the library generation and the
    // control revision: clients reload, and an edit that quoted the old
    // workspace revision is refused as stale. Saves and notifies nothing.
    void setOutputDirectory(const std::filesystem::path& folder);
    // Absent removes the callback.
    void setOnChange(std::function<void()> onChange);
    // Takes the concurrency and the global rate at once, brings the rows
    // that follow the global preset onto it, and asks for a scheduling pass
    // so a raised concurrency starts queued rows. Saves and notifies nothing.
    void setPreferences(const DownloadPreferences& preferences);
    // The job's preset (in its row, its capture and its pending capture)
    // and its running download's limit; the job file is saved and a
    // structural change announced, also when no row has the id. Answers
    // EngineError http when the change is in effect but could not be saved.
    std::optional<EngineError> setJobSpeed(const std::string& jobId, SpeedPreset preset);

    std::size_t outstandingAttemptCount() const;
    std::int64_t maxConcurrent() const;
    DownloadPreferences preferences() const;
    std::string libraryGeneration() const;
    std::string downloadControlRevision() const;

    // --- The job file

    // Loads the workspace, then the rows of the job file as they were saved.
    // A missing file is a first start. A file that cannot be read or decoded
    // answers EngineError http and is never written over for the rest of the
    // run. Does nothing once work was admitted.
    std::optional<EngineError> loadPersisted();

    // --- Listings (redacted copies; nothing changes)

    std::vector<JobSummary> list() const;
    std::vector<JobSummary> list(bool includeDesktopRevision) const;
    // The application's picture; completions only for finished rows whose
    // file is unchanged since they settled (read with the lock released).
    LocalQueueSnapshot localSnapshot() const;
    std::vector<OutboundMessage> listForDesktopIPC() const;
    std::vector<JobSummary> listForHost() const;
    std::vector<JobSummary> compactForHost(const std::vector<JobSummary>& rows) const;
    JobSummary desktopSummary(const JobSummary& row) const;

    // --- Workspace

    DownloadWorkspace workspace() const;
    // Reads "jobs.workspace.json" afresh with a new revision; an unreadable
    // file leaves the workspace empty and unavailable.
    void loadWorkspace();
    // Applies one edit against the quoted revision; answers the refusal, or
    // absent once the change is saved.
    std::optional<EngineError> editWorkspace(const DownloadWorkspaceEdit& edit, const std::string& expectedRevision);
    std::optional<std::vector<std::size_t>> workspaceTargets(const std::vector<DesktopJobTarget>& targets) const;
    // Throws EngineError.
    CaptureJob resolveWorkspaceIntent(CaptureJob capture) const;
    std::filesystem::path effectiveFolder(const std::optional<DownloadDestination>& destination,
                                          const std::optional<std::string>& categoryId) const;
    // The effective folder's preflight with a probe write (run with the lock
    // released): absent when ready, else EngineError http with its sentence.
    std::optional<EngineError> preflightDestination(const std::optional<DownloadDestination>& destination,
                                                    const std::optional<std::string>& categoryId,
                                                    std::optional<std::int64_t> requiredBytes) const;
    bool unresolvedWorkspace(const JobSummary& row) const;

private:
    using Locked = Monitor<QueueState>::Locked;

    Locked lock() const { return monitor_.lock(); }

    void loadWorkspace(Locked& state);
    // The ordinary save of the rows; skipped without a job file or after an
    // unreadable one. A failure is logged, marks the file behind and arms a
    // retry; it is also answered.
    std::optional<JobsFileSaveError> writePersistence(Locked& state);
    // The durable save of a list that is to become the rows: the caller
    // adopts the list only once this returned. Throws JobsFileSaveError.
    void persistWaitingRows(Locked& state, const std::vector<JobSummary>& rows);
    void armSaveRetry(Locked& state);
    void cancelSaveRetry(Locked& state);
    void retrySave(std::uint64_t generation);

    // A structural change (renews the control revision, calls back at once)
    // or progress (coalesced). The callback runs once the lock is released.
    void notifyChange(Locked& state, bool coalesce);
    void callOnChange();

    // Brings the rows and pending captures that follow the global preset
    // onto the current rate. Saves and notifies nothing.
    void applyLiveLimits(Locked& state);
    // Asks for a scheduling pass after the current operation.
    void requestKick(Locked& state);
    void kick();
    // Starts the due scheduled rows a workspace change may have unblocked.
    void processScheduledStarts(Locked& state);

    void log(LogLevel level, std::string event, std::string message, std::optional<std::string> code = {});

    const Engine engine_;
    Scheduler& scheduler_;
    const std::shared_ptr<LogSink> diagnostics_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<const PrivateFileSystem> fileSystem_;
    mutable Monitor<QueueState> monitor_;
    std::unique_ptr<ChangeCoalescer> coalescer_;
};

}  // namespace tavro
