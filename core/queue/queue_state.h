#pragma once
// The job queue's stored state: the one data model every queue operation
// works on. It lives inside the queue's monitor and is read and changed only
// under its lock; nothing of it is shared with other threads except by copy.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/capture_job.h"
#include "core/model/download_preferences.h"
#include "core/model/download_workspace.h"
#include "core/model/file_identity.h"
#include "core/model/job_summary.h"
#include "core/protocol/inbound_message.h"
#include "core/queue/early_file_check.h"
#include "core/queue/file_verification.h"
#include "core/queue/job_attempt_ledger.h"
#include "core/queue/job_rows.h"
#include "core/queue/local_queue_snapshot.h"
#include "core/queue/pending_job_review.h"
#include "core/runtime/scheduler.h"

namespace tavro {

using PendingCaptures = std::deque<CaptureJob>;

// One running attempt of a job.
struct ActiveDownload {
    JobAttemptToken token;
    std::stop_source stop;  // cancels the attempt's work
    std::optional<std::filesystem::path> destination;  // the folder it writes into
    // The check of its media, begun once the engine had the media complete.
    std::shared_ptr<EarlyFileCheck> earlyCheck;
};

// One file check in progress.
struct FileVerificationWork {
    JobVerificationToken token;
    std::stop_source stop;
    FileCheckTask task;  // what a second caller for the same file waits on
};

// A settled download to show the user, with its file's identity when it
// settled: a file replaced or touched since is never offered again.
struct CompletionEvidence {
    LocalTransferCompletion completion;
    FileIdentity identity;
};

// The last progress sample of a running job, for its speed estimate.
struct ProgressSample {
    std::int64_t bytes = 0;
    std::chrono::system_clock::time_point at;
};

// A running retry of a finished job's subtitles; `retry` tells its own
// report from a later retry's.
struct SubtitleRetry {
    std::stop_source stop;
    std::uint64_t retry = 0;
};

// A removal of failed outputs that waits for the job's attempt to end.
struct DeferredOutputRemoval {
    JobSummary item;
    std::filesystem::path root;
};

// The workspace and start warnings every listing is made with, and a
// generation that moves whenever they change (see ListingPicture). Shared,
// unchanging once made: listings taken while neither changes hold the same
// one, so taking a listing copies neither.
struct ListingContext {
    DownloadWorkspaceDefinitions definitions;
    std::unordered_map<std::string, std::string> warnings;
    std::uint64_t generation = 0;
};

struct QueueState {
    // The default folder of jobs without a destination or category folder.
    std::filesystem::path outputDirectory;
    // Every row in queue order, with its desktop revision.
    JobRows rows;
    // The context of the last listing; renewed by the listings (which
    // otherwise only read the state) once the workspace or the warnings
    // differ from it.
    mutable std::shared_ptr<const ListingContext> listingContext;

    DownloadWorkspaceDefinitions workspaceDefinitions;
    // Quoted by clients that edit the workspace.
    std::string workspaceRevision;
    // The workspace file could not be read, or rows name queues or
    // categories it does not know.
    bool workspaceReadFailed = false;

    // Captures of queued rows in start order. A deque: adding one to a long
    // queue never moves the others (captures are large; a vector's growth
    // moved thousands of them into fresh memory, milliseconds at a time).
    PendingCaptures pending;
    std::set<std::string> cancelled;
    std::set<std::string> paused;
    std::unordered_map<std::string, ActiveDownload> active;
    JobAttemptLedger attempts;
    std::unordered_map<std::string, FileVerificationWork> fileChecks;
    std::unordered_map<std::string, CompletionEvidence> fileCompletions;
    // The last decisive check of each row's file, reused while the file
    // keeps its identity so an unchanged file is not read again.
    std::unordered_map<std::string, RememberedFileCheck> checkedFiles;
    std::set<std::string> deferredScratchRemoval;
    std::unordered_map<std::string, DeferredOutputRemoval> deferredOutputRemoval;

    // Renewed whenever finished rows or their files may have changed:
    // clients reload the library when it moves.
    std::string libraryGeneration;
    // Renewed by every structural change; control batches and reviews
    // compare it.
    std::string downloadControlRevision;

    // Absent: the queue lives in memory only and touches no file.
    std::optional<std::filesystem::path> persistURL;
    // The job file could not be read at start-up; it is never written over.
    bool snapshotReadFailed = false;
    // The last ordinary save failed: the file lags behind the rows until a
    // later save succeeds.
    bool jobsFileBehind = false;
    // The pending retry of a failed save, and the generation that tells one
    // already under way that it was called off.
    Scheduler::TaskId scheduledPersistenceTask = 0;
    std::uint64_t persistenceGeneration = 0;
    // The store's ticket of the last save (see JobsStore::waitDurable).
    std::uint64_t lastSaveTicket = 0;

    std::function<void()> onChange;
    // The application's player or file manager; absent: the desktop opener.
    std::function<bool(const std::string&, OpenOutputMode, const std::optional<std::string>&)> onOpenOutput;
    DownloadPreferences preferences;
    // ffprobe for file checks; absent: files are checked without a probe.
    std::optional<std::filesystem::path> probeURL;
    std::int64_t minimumBytes = 0;
    std::int64_t maxConcurrent = 1;
    std::unordered_map<std::string, ProgressSample> progressSample;

    // Scheduled rows whose automatic start is blocked for this run, and the
    // warning lists show in place of such a row's message.
    std::set<std::string> blockedScheduledStarts;
    std::unordered_map<std::string, std::string> scheduledStartWarnings;
    // The one scheduled-start timer (0: none armed) and the generation that
    // tells it whether it is still the armed one when it fires.
    Scheduler::TaskId scheduledStartTask = 0;
    std::uint64_t scheduledStartGeneration = 0;
    // A pass over due rows runs on a worker; a wake meanwhile asks for one
    // more pass after it.
    bool scheduledStartsRunning = false;
    bool scheduledStartsAgain = false;

    std::unordered_map<std::string, SubtitleRetry> subtitleRetries;
    std::uint64_t lastSubtitleRetry = 0;
    bool collectionRunning = false;

    // Bulk reviews handed to clients and not yet applied, oldest first; in
    // memory only (job_queue_reviews.cpp).
    PendingJobReviews pendingJobReviews;
};

}  // namespace tavro
