#pragma once
// The job queue: the one owner of every download row of the application,
// with the workspace of named queues and categories, the attempt ledger and
// the job file "jobs.json" beside its two side files.
//
// It is a serialised object: every operation takes the queue's lock, so no
// operation observes another half done; long work (a folder preflight, file
// identities for the snapshot) runs with the lock released and the state is
// read again after. The change callback is never called with the lock held:
// structural changes call it at once, after the change was saved (a
// download's outcome only once it is on storage); progress at most every
// 0.25 s with one trailing call 250 ms after the first held-back change (on
// the scheduler's thread).
//
// Rows are kept packed and shared (job_rows.h): every list and snapshot is
// taken under the lock in a few pointer copies and built with the lock
// released, so no listing holds up progress or controls at any size.
//
// Every row that leaves the queue (lists, snapshots, replies, the job file)
// is a redacted copy. The job file and its journal are written by the
// queue's JobsStore: a change appends a line instead of rewriting the
// library. A save that fails is logged and remembered: the file is written
// again at the next change or after a short delay, and an operation whose
// own save failed says so.

#include <algorithm>
#include <atomic>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/engine/engine.h"
#include "core/model/artifact_digest_cache.h"
#include "core/model/capture_job.h"
#include "core/model/collection_item.h"
#include "core/model/download_destination.h"
#include "core/model/download_preferences.h"
#include "core/model/download_workspace.h"
#include "core/model/download_workspace_edit.h"
#include "core/model/engine_error.h"
#include "core/model/media_archive.h"
#include "core/model/job_summary.h"
#include "core/model/media_output.h"
#include "core/model/media_subscription.h"
#include "core/model/selection.h"
#include "core/model/speed_preset.h"
#include "core/model/subscription_enqueue_result.h"
#include "core/model/format.h"
#include "core/model/file_check.h"
#include "core/model/progress_update.h"
#include "core/platform/desktop_opener.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/protocol/inbound_message.h"
#include "core/protocol/outbound_message.h"
#include "core/queue/archive_record_batch.h"
#include "core/queue/file_recheck_summary.h"
#include "core/queue/file_verification.h"
#include "core/queue/ipc_download_limits.h"
#include "core/queue/orphan_import.h"
#include "core/planning/download_control_batch.h"
#include "core/queue/jobs_file.h"
#include "core/queue/jobs_store.h"
#include "core/queue/publication_records.h"
#include "core/queue/job_listings.h"
#include "core/queue/local_queue_snapshot.h"
#include "core/queue/queue_messages.h"
#include "core/queue/queue_state.h"
#include "core/runtime/change_coalescer.h"
#include "core/runtime/log_sink.h"
#include "core/runtime/monitor.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/worker_threads.h"
#include "core/util/clock.h"
#include "core/util/url.h"

namespace tavro {

class LibraryKeyIndex;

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
    // The clock of the file checks' probe time-outs; null: the boot clock.
    std::shared_ptr<const MonotonicClock> probeClock;
    // The calls of the file writer; null: POSIX. Tests inject failures here.
    std::shared_ptr<const PrivateFileSystem> fileSystem;
    // Where a file is opened or revealed when the application installed no
    // handler; null: the freedesktop opener.
    std::shared_ptr<DesktopOpener> desktopOpener;
    // The digests of archived files that feed-item tests remember by file
    // identity; null: the queue's own.
    std::shared_ptr<ArtifactDigestCache> digestCache;
    // A queue that only shows the job file, for a command that reads it
    // while no Tavro runs: loadPersisted repairs the rows in memory as a
    // start would show them and recovers, seeds and arms nothing, and the
    // queue never writes the job file or starts a download. The next real
    // start finds the file as it was.
    bool readOnly = false;
};

// The application's own player or file manager: takes the file's path, the
// mode and the row's title; true when it handled the request. Called with
// the queue's lock released.
using OpenOutputHandler =
    std::function<bool(const std::string& path, OpenOutputMode mode, const std::optional<std::string>& title)>;

class JobQueue : public std::enable_shared_from_this<JobQueue> {
    struct Construction {};

public:
    // Reads nothing from disk and starts nothing. Delayed work (trailing
    // notifications, save retries, scheduling passes, the scheduled-start
    // timer) runs on `scheduler`, which must outlive the queue; those tasks
    // hold the queue weakly.
    //
    // The pointer returned is the owner's: when its last copy goes, the
    // queue shuts down on that thread (see shutdown) before it is let go.
    // The queue's own threads hold the queue through another count, so
    // whichever of them lets go of it last runs only what is left once the
    // shutdown is over, and never waits for a thread. The application passes a TimerScheduler on the
    // boot-time clock: a start that falls due while the machine sleeps then
    // wakes the queue once, on waking, and the wall clock decides it is due
    // (on the monotonic clock it would come up to 30 s late).
    static std::shared_ptr<JobQueue> create(Engine engine, Scheduler& scheduler, JobQueueOptions options);
    JobQueue(Construction, Engine engine, Scheduler& scheduler, JobQueueOptions options);
    // Shuts down when that was not done yet.
    ~JobQueue();

    // Stops admissions and scheduling passes, calls off the pending save
    // retry and the scheduled-start timer, asks attempts, subtitle retries
    // and file checks to stop and waits for them, then writes the job file
    // once more when a save is still owed, so a change already shown (a
    // cancel) is not undone by the next start. The rows of attempts cut
    // short are saved queued: nothing runs them any more, and the next
    // start resumes them in their order (their files, when they were
    // published already, settle them). After it nothing writes the job file
    // and no new change callback starts (one already under way on another
    // thread may still be ending), so a new queue may take over the same
    // file at once. Runs when the owner's last pointer goes; calling it
    // more than once does nothing.
    void shutdown();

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
    // The token of the job's running attempt, which its progress reports
    // carry; absent while none runs.
    std::optional<JobAttemptToken> runningAttempt(const std::string& jobId) const;
    // Takes one progress report of an attempt onto its row; a report of an
    // attempt that is not the job's current, running one changes nothing.
    void applyProgress(const JobAttemptToken& token, const ProgressUpdate& update);
    std::int64_t maxConcurrent() const;
    DownloadPreferences preferences() const;
    std::string libraryGeneration() const;
    std::string downloadControlRevision() const;

    // --- The job file

    // Loads the workspace, then the rows of the job file, and repairs what
    // the last run left: queued and running rows come back queued in their
    // saved order, paused rows stay paused, rows that cannot resume fail,
    // imported files get unique ids, and scheduled rows whose time passed
    // while the application was closed become saved rows that say so. The
    // archive of earlier downloads learns the verified rows, the repaired
    // rows are saved, the scheduled-start timer armed and a scheduling pass
    // asked for. A missing file is a first start. A file that cannot be read
    // or decoded answers EngineError http and is never written over for the
    // rest of the run. Does nothing once work was admitted.
    std::optional<EngineError> loadPersisted();

    // --- Listings (redacted copies; nothing changes)

    std::vector<JobSummary> list() const;
    std::vector<JobSummary> list(bool includeDesktopRevision) const;
    // The application's picture; completions only for finished rows whose
    // file is unchanged since they settled (read with the lock released).
    LocalQueueSnapshot localSnapshot() const;
    std::vector<OutboundMessage> listForDesktopIPC() const;
    std::vector<JobSummary> listForHost() const;
    // The same list, shared and never changed: the same object comes back
    // while nothing it is made of changed, so a caller can tell an unchanged
    // list by its address.
    std::shared_ptr<const std::vector<JobSummary>> sharedListForHost() const;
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

    // --- Probing and duplicates

    // The engine's answer for a link, unchanged, errors included; run with
    // the lock released, so the queue goes on meanwhile.
    std::vector<Format> probe(const CaptureJob& capture, std::stop_token token = {}) const;
    ProbeResult probeMedia(const CaptureJob& capture, std::stop_token token = {}) const;
    // The first unfinished row (held rows included) for the same output of
    // the same media.
    std::optional<JobSummary> activeDownload(const CaptureJob& capture) const;
    // The first row that is not held and may be downloaded again for it.
    std::optional<JobSummary> retryableDownload(const CaptureJob& capture) const;
    // Same folder, file name, collision policy, queue, category and output.
    bool outputMatches(const CaptureJob& capture, const JobSummary& row) const;

    // --- Admission

    // Resolves the capture's queue, category and destination, then admits
    // it. Absent: admitted.
    std::optional<EngineError> enqueueDownload(const CaptureJob& capture);
    // Admits a resolved capture as a queued row saved to the job file before
    // it shows (or, when a verified copy of the same output already lies in
    // the same folder, as a done row); a refusal changes nothing. The folder
    // preflight and the archive's file checks run with the lock released;
    // every check on the rows is made after them, with the commit.
    std::optional<EngineError> enqueueResolvedDownload(const CaptureJob& capture);
    // The archive knows this capture's output and its file is gone.
    bool previouslyDownloaded(const CaptureJob& capture) const;
    // The size of a pasted link that guesses as a plain file; never fails.
    std::optional<std::int64_t> pastedFileSize(std::string_view text, std::stop_token token = {}) const;
    // The expected size of a capture for the free-space check; never fails.
    std::optional<std::int64_t> fileSizeForAdmission(const CaptureJob& capture, std::stop_token token = {}) const;
    // Saves a capture for later within the limits under its id made safe,
    // refusing an id in use, a download already saved or active and a full
    // queue with an error reply (code and sentence) followed by the rows as
    // they were; a request that a saved row with its id already serves gets
    // the rows alone. Never throws.
    std::vector<OutboundMessage> handleDownloadLater(const CaptureJob& capture, IPCDownloadLimits limits);
    // The protocol's media match: the same output and, for a plain file, the
    // same saved link that still works without a login; for media, one of
    // the row's library keys is the capture's link's, or its page's when
    // that names one video.
    bool ipcMediaMatches(const CaptureJob& capture, const JobSummary& row) const;

    // --- Saved downloads

    // Appends a waiting row holding the capture as it came, written to the
    // job file before it shows.
    std::optional<EngineError> enqueueWaiting(const CaptureJob& capture);
    // inspectHeldFile, then admitWaiting.
    std::optional<EngineError> startWaiting(const std::string& jobId, bool requireWaiting);
    // Asks a held plain file's size before its start; a row that changed
    // meanwhile is refused. Does nothing for rows the start would refuse.
    std::optional<EngineError> inspectHeldFile(const std::string& jobId, const std::optional<std::string>& scheduleId);
    // A waiting row becomes queued; refusals about the saved capture are
    // recorded in the row's message. With `requireWaiting` false a row that
    // was started already is left alone without an error.
    std::optional<EngineError> admitWaiting(const std::string& jobId, bool requireWaiting);

    // --- Scheduled starts

    // Sets (seconds since 1970), moves or, with no time, clears a held row's
    // start time; a row with a schedule needs its current identifier.
    std::optional<EngineError> scheduleWaiting(const std::string& jobId, std::optional<std::int64_t> scheduledStartAt,
                                               const std::optional<std::string>& expectedScheduleId);
    // Starts a scheduled row now.
    std::optional<EngineError> startScheduled(const std::string& jobId, const std::string& expectedScheduleId);
    // Starts every row whose time has come, earliest first, and re-arms the
    // timer. The timer calls it on the scheduler's thread.
    void processScheduledStarts();
    // A scheduled row becomes waiting with `message`.
    std::optional<EngineError> disarmScheduled(const std::string& jobId, const std::string& expectedScheduleId,
                                               const std::optional<std::string>& message);
    // The pending scheduled-start timer task, 0 when none is armed.
    Scheduler::TaskId scheduledStartTask() const;
    // The timer hands due rows to a worker (their file sizes and folders are
    // asked there, never on the scheduler's thread): waits until no such
    // pass is running.
    void waitForScheduledStarts() const;

    // --- Library clean-up and history

    // Removes every finished row (files, failed outputs and scratch stay).
    void clearFinished();
    // Removes every row that needs a retry, with its failed outputs and
    // scratch folder.
    void clearFailed();
    // Removes a finished row; a failed one takes its failed outputs and
    // scratch folder along. Anything else is ignored.
    void removeLibraryJob(const std::string& jobId);
    // Removes a reviewed row from the history (its files stay), saved first.
    std::optional<EngineError> removeLibraryHistory(const JobSummary& expected);
    // Saves a fresh download of a reviewed failed row for later under a new
    // id; the failed row stays.
    std::optional<EngineError> saveLibraryRetryForLater(const JobSummary& expected, const std::string& retryJobId);
    // The stored row the client's copy still describes exactly, or absent.
    std::optional<JobSummary> reviewedLibraryItem(const JobSummary& expected) const;

    // --- Job controls, one row at a time

    // Withdraws a saved (waiting or scheduled) row under the schedule the
    // caller last saw (absent for a row without one): it stays in the list
    // as a failed row "cancelled", written to the job file before it shows.
    std::optional<EngineError> cancelWaiting(const std::string& jobId,
                                             const std::optional<std::string>& expectedScheduleId);
    // Cancels the first row with the id: a queued, running or paused row
    // fails as "cancelled" and its scratch folder goes; a held row is
    // withdrawn as cancelWaiting does under its own schedule; a finished
    // row and an unknown id are left alone.
    std::optional<EngineError> cancel(const std::string& jobId);
    // Pauses a queued or running row; anything else is left alone.
    void pause(const std::string& jobId);
    // Puts a paused row back at the end of the start order. A row that
    // cannot go on (no saved capture, a source that needs a fresh login, a
    // folder that fails its preflight) becomes a failed row saying why;
    // anything but a paused row is left alone.
    void resume(const std::string& jobId);

    // --- Download-controls batches (job_queue_download_controls.cpp)
    // A batch over the admitted rows as they stand, under the current
    // download-control revision. Throws DownloadControlBatch::ValidationError.
    DownloadControlBatch reviewDownloadControls() const;
    // Applies the batch's action to the chosen rows, all or none, once the
    // job file holds the change: refused when anything was announced since
    // the review, when a chosen row changed or cannot take the action, and
    // when a resume needs a fresh login or its folder fails its check (run
    // with the lock released; the review is checked again after it).
    std::optional<EngineError> controlDownloads(const DownloadControlBatch& batch,
                                                const std::vector<std::string>& jobIds);
    // --- Bulk reviews of the local protocol (job_queue_reviews.cpp)
    // Each answers exactly one message, never throws, and writes nothing
    // itself. A review of the saved ("saved"), admitted ("controls") or
    // finished ("library", only the rows named by `jobIds`) rows for one
    // action: a "jobReview" reply, kept as pending (at most 8, the oldest
    // dropped), or an error reply with the job id "review".
    std::vector<OutboundMessage> createJobReview(const std::string& scope, const std::string& action,
                                                 bool acceptsScheduledRows,
                                                 const std::optional<std::vector<std::string>>& jobIds);
    // Consumes the pending review, whatever the result, and applies its
    // action to the chosen rows that its batch still finds unchanged, row by
    // row (stopping at the first refusal) or as one group through the
    // queue's own operations: a "jobReviewOutcome" reply with one row per
    // chosen id, or an error reply.
    std::vector<OutboundMessage> applyJobReview(const std::string& reviewId, const std::vector<std::string>& jobIds,
                                                bool acceptsScheduledRows);
    // --- Reordering (job_queue_reordering.cpp)
    // Each move carries the order its client last saw (at most 32 ids) and
    // is refused as stale when the list has changed since, unless the order
    // it asks for is already in place. An applied move is written to the
    // job file before it shows; a refusal or a failed save changes nothing.
    // Moves `jobId` before `beforeJobId` (absent: to the end) in the start
    // order of the queued rows.
    std::optional<EngineError> moveQueued(const std::string& jobId, const std::optional<std::string>& beforeJobId,
                                          const std::vector<std::string>& expectedOrder);
    // The same within the saved (waiting and scheduled) rows; every other
    // row keeps its position.
    std::optional<EngineError> moveWaiting(const std::string& jobId, const std::optional<std::string>& beforeJobId,
                                           const std::vector<std::string>& expectedOrder);
    // Moves several saved rows, keeping their order, to the front or back.
    std::optional<EngineError> moveWaitingSelection(const std::vector<std::string>& jobIds, bool toFront,
                                                    const std::vector<std::string>& expectedOrder);
    // --- The local protocol

    // A "download" request: reuses, resumes or retries the row that already
    // serves the same media, refuses with an error reply (a coded sentence
    // followed by the job list), or admits a new row, within `limits`. With
    // `includeReceipt` (protocol version 2) an accepted request is answered
    // by a download result naming the row that serves it. A plain file
    // without a size has its size asked first, with the lock released; the
    // admission decision itself is one step, never interleaved with another
    // protocol admission. Never throws.
    std::vector<OutboundMessage> handleDownload(const CaptureJob& capture, IPCDownloadLimits limits,
                                                bool includeReceipt, std::stop_token token = {});
    // Every other business request of the local protocol, run against the
    // queue; "download" takes the path above with the protocol's default
    // limits. `acceptsScheduledRows`: the client understands scheduled saved
    // rows. Answers the replies in order and never throws: every refusal is
    // an error reply.
    std::vector<OutboundMessage> handle(const InboundMessage& message, bool acceptsScheduledRows,
                                        std::stop_token token = {});

    // --- Collections and subscriptions

    // The first items of a channel or playlist for a person about to choose
    // from them, through the engine with the lock released. One preview at
    // a time, from any caller: a second one, or text that does not parse as
    // a link, is refused with EngineError unsupported. The engine's errors
    // pass on unchanged.
    std::vector<CollectionItem> collectionPreview(std::string_view text, std::stop_token token = {});
    // The same listing for a subscription check: it neither waits for nor
    // blocks a person's preview.
    std::vector<CollectionItem> fetchCollectionPreview(const Url& url, std::stop_token token = {}) const;

    // The folder whose free space and size a subscription's storage test
    // measures: the effective folder of its destination and category.
    std::filesystem::path destinationDirectoryForSubscription(
        const std::optional<std::string>& categoryId, const std::optional<DownloadDestination>& destination) const;
    // Whether a feed item needs no new job: a row that has not failed
    // carries its link's library key, or (with a job file) the archive of
    // earlier downloads holds a verified copy of the item's output, or
    // records that copy as gone from its folder. The archive is read with
    // the lock released.
    bool isItemKnownOrArchived(const std::string& url, const Selection& selection,
                               const std::optional<MediaOutput>& output, const std::optional<std::string>& categoryId,
                               const std::optional<DownloadDestination>& destination) const;
    // Turns the new items of one check, in feed order, into queued jobs under
    // "sub-" ids with the subscription's choices, through the admission every
    // download takes and within `limits` (the caps of every admission): at
    // most maxItemsPerPoll new items; items the subscription knows, repeated
    // in the feed or already in the queue or archive are skipped and
    // counted. The first refusal stops the call: the rows queued before it
    // stay and are listed, later items are neither queued nor counted, so a
    // full queue leaves the rest of a feed for the next check. Never throws.
    SubscriptionEnqueueResult enqueueSubscriptionItems(const std::vector<CollectionItem>& items,
                                                       const MediaSubscription& subscription,
                                                       IPCDownloadLimits limits = {});

    // --- Opening outputs, redownload and teardown

    // Absent removes the handler.
    void setOnOpenOutput(OpenOutputHandler handler);
    // Plays or reveals a done row's file from inside the folders the queue
    // writes to: the job list, or one error reply.
    std::vector<OutboundMessage> handleOpenOutput(const std::string& jobId, OpenOutputMode mode);
    // Downloads a failed, unverified or paused row again (a done row missing
    // only its subtitles fetches just those); other rows are left alone
    // without an error.
    std::optional<EngineError> redownload(const std::string& jobId);
    std::optional<EngineError> redownload(const std::string& jobId, const std::optional<CaptureJob>& capture);
    // Ends the bookkeeping of a finished attempt whose result was settled:
    // deferred removals of its scratch folder and failed outputs happen now.
    void retire(const JobAttemptToken& token);

    // --- File checks and orphan import (job_queue_verification.cpp)

    // The finished rows (not found invalid) one of whose links has the
    // library key of one of `links`, redacted, in queue order.
    std::vector<JobSummary> lookup(const std::vector<std::string>& links) const;
    // Starts the check of a finished row as the caller copied it: absent
    // when the row changed since, is not done, has no path, or the ledger
    // refuses; a running check of the same file is joined. The inspection
    // runs on the check runner with the lock released; the result re-enters
    // the queue and counts only while its token does. `completionId`: the
    // completion of a download that just finished, kept for the application
    // while the file stays unchanged.
    std::optional<FileCheckTask> beginFileCheck(const JobSummary& job, const std::optional<std::string>& completionId,
                                                const std::optional<JobVerificationToken>& reserved);
    // One check for each finished row with a path, in queue order. A pass
    // the user asked for forgets the remembered verdicts first.
    std::vector<FileReviewReservation> reserveFileReviews(FileReviewOrigin origin = FileReviewOrigin::automatic);
    // Runs the reserved checks one after the other (waiting with the lock
    // released) and counts their verdicts; once the library generation
    // moved on from `generation`, or `token` stops, the rest counts as stale.
    FileRecheckSummary recheckExistingFiles(const std::vector<FileReviewReservation>& reservations,
                                            const std::string& generation, std::stop_token token = {});
    // A recheck pass in the background; its counts are dropped.
    void reverify();

    // The media files of `folder` that no row points at (see orphan_import.h),
    // at most `limit`; listed with the lock released. Throws EngineError.
    std::vector<OrphanCandidate> orphanCandidates(const std::filesystem::path& folder, std::size_t limit) const;
    // Inspects the candidates with the lock released and adds the unchanged
    // ones as library rows, saved before they show, up to the library's
    // size. Throws EngineError http when the save fails (the rows stay as
    // they were) and CancellationError when `token` stopped first.
    FileRecheckSummary importOrphansChecked(const std::vector<OrphanCandidate>& candidates,
                                            const std::string& generation, std::stop_token token = {});
    // An import from the output folder in the background; counts and
    // failures are dropped.
    void importOrphans();
    // The recheck the application offers: every finished row probed again
    // (remembered verdicts are not taken), then the output folder's orphans.
    // Never throws.
    FileRecheckSummary recheckFiles(std::stop_token token = {});
    // The import from a folder the user chose, given as a file URL. Throws
    // EngineError (badManifest for a URL or folder refused, http for an
    // unreadable library or folder, a full library or a failed save).
    FileRecheckSummary recheckFolder(const Url& folder, std::stop_token token = {});

private:
    using Locked = Monitor<QueueState>::Locked;

    Locked lock() const { return monitor_.lock(); }

    void loadWorkspace(Locked& state);
    // The ordinary save of the rows; skipped without a job file or after an
    // unreadable one. A failure is logged, marks the file behind and arms a
    // retry; it is also answered.
    std::optional<JobsFileSaveError> writePersistence(Locked& state);
    // The save of a list that is to become the rows: the caller adopts the
    // list only once this returned. Throws JobsFileSaveError. The caller's
    // access waits, once it let go of the lock, until the list is on
    // storage (awaitDurable).
    void persistWaitingRows(Locked& state, const JobRowList& rows);
    void awaitDurable(std::uint64_t ticket);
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
    // The scheduling pass: starts pending captures while fewer attempts run
    // than the concurrency allows (job_queue_run_loop.cpp).
    void kick();
    // The pass inside an operation that holds the lock already; answers
    // whether it started any. Saving and telling are the caller's, so the
    // rows it started go to storage in the caller's one write.
    bool startWhatFits(Locked& state);
    // Starts one pending capture (its row running, its attempt handed to an
    // idle thread at once or to a new one once the lock is released); false
    // when it cannot start now.
    bool start(Locked& state, const CaptureJob& capture);
    // retire() inside an operation that holds the lock; answers whether it
    // retired anything (then the caller tells of the change).
    bool retireLocked(Locked& state, const JobAttemptToken& token);
    // retireLocked() and, when it retired the attempt, the pass that gives
    // its slot to the next capture, in the same turn at the lock.
    bool handOverSlot(Locked& state, const JobAttemptToken& token);
    // The attempt's own thread: the engine's download with the lock
    // released, then settle, retire and the next pass.
    static void runAttempt(const std::weak_ptr<JobQueue>& weak, const Engine& engine,
                           const std::shared_ptr<const PublicationRecords>& publications, const CaptureJob& job,
                           const JobAttemptToken& token, const std::filesystem::path& folder, std::stop_token stop);
    using AttemptOutcome = std::variant<ProducedDownload, std::exception_ptr>;
    // Settles the outcome, retires the attempt and runs the next pass; once
    // the outcome (and the verdict of a check that follows) is on storage
    // the job's publication record goes.
    static void concludeAttempt(const std::weak_ptr<JobQueue>& weak, const CaptureJob& job,
                                const JobAttemptToken& token, const std::filesystem::path& folder,
                                AttemptOutcome outcome);
    // What settling left to the attempt's thread: whatever is to be done
    // once the slot is free (the archive's record of a finished file), and
    // whether the slot was freed and the next pass run already, in the
    // same turn at the lock that settled the row.
    struct Settled {
        std::function<void()> rest;
        bool retired = false;
        // Nothing ran or waited to start once the slot was handed over.
        bool lastRunning = false;
        // The row's file check began, and its verdict ends the download
        // (see forgetPublication).
        bool checkEndsDownload = false;
    };
    // Settles the outcome onto the row; a current attempt's outcome frees
    // its slot and runs the next pass with it.
    Settled settle(const CaptureJob& job, const JobAttemptToken& token, const std::filesystem::path& folder,
                   AttemptOutcome outcome);
    // Settles a download a crash interrupted after its files were published
    // (found through its publication record) as a running attempt would:
    // with the audio export the job asks for when none was published yet,
    // the thumbnail, the marks and the removal of its scratch folder.
    void recoverPublished(Locked& state, const CaptureJob& job, const std::filesystem::path& folder,
                          FoundPublication found);
    // The audio export of `media` (published, and replaced by the export)
    // recorded in the job's publication record. Throws the export's errors
    // and EngineError remux when ffmpeg is missing.
    static ProducedDownload exportAfterRestart(const Engine& engine,
                                               const std::shared_ptr<const PublicationRecords>& publications,
                                               const CaptureJob& job, const std::filesystem::path& media,
                                               std::stop_token token);
    // The job's publication record goes once everything saved so far is on
    // storage: the download's end (its outcome and its check's verdict) is
    // then safe. Nothing when the job file is behind; the next start
    // decides then.
    void forgetPublication(const std::string& jobId);
    Settled finish(const JobAttemptToken& token, const CaptureJob& job, const ProducedDownload& produced,
                   const std::filesystem::path& folder, const FileCheck& check, std::optional<std::string> warning);
    // Records a finished plain file in the archive of earlier downloads; a
    // failure is told on the row while it is still the one this attempt
    // finished.
    void recordFinishedFile(const JobAttemptToken& token, const std::string& jobId,
                            const std::filesystem::path& archive, const CaptureJob& capture,
                            const std::filesystem::path& media);
    // Runs `work` now on a thread of the queue's own (an idle one when there
    // is one), joined when the queue goes (its stop token is then stopped).
    // False when the queue is shutting down and nothing was started.
    bool spawnWorker(std::function<void(std::stop_token)> work);
    // Reads the archive of earlier downloads into its cache, on a worker.
    void preloadArchive(Locked& state);
    // Teaches the archive of earlier downloads the verified rows of a
    // restored library, on a worker; archive work waits for it.
    void seedArchive(Locked& state, JobRowList rows);

    // Admission under the lock (released for its file-system checks).
    std::optional<EngineError> admit(Locked& state, const CaptureJob& capture);
    // `library`, made on the first question with the lock released, keeps
    // the rows' keys from one question to the next.
    bool isItemKnownOrArchived(Locked& state, std::optional<LibraryKeyIndex>& library, const std::string& url,
                               const Selection& selection, const std::optional<MediaOutput>& output,
                               const std::optional<std::string>& categoryId,
                               const std::optional<DownloadDestination>& destination) const;
    bool previouslyDownloaded(Locked& state, const CaptureJob& capture) const;
    std::optional<EngineError> enqueueWaiting(Locked& state, const CaptureJob& capture);
    std::vector<OutboundMessage> handleDownloadLater(Locked& state, const CaptureJob& capture,
                                                     IPCDownloadLimits limits);
    std::optional<EngineError> inspectHeldFile(Locked& state, const std::string& jobId,
                                               const std::optional<std::string>& scheduleId,
                                               std::stop_token stop = {});
    std::optional<EngineError> admitWaiting(Locked& state, const std::string& jobId, bool requireWaiting);
    // Records a refused start on the first waiting row with the id.
    EngineError waitingFailure(Locked& state, const std::string& jobId, EngineError error);
    std::optional<EngineError> preflightUnlocked(Locked& state, const std::filesystem::path& folder,
                                                 std::optional<std::int64_t> requiredBytes) const;

    // Starts the due scheduled rows (a workspace change may have unblocked
    // some); the lock is released while a held file's size is asked, which
    // `stop` calls off.
    void processScheduledStarts(Locked& state, std::stop_token stop = {});
    std::optional<EngineError> disarmScheduled(Locked& state, const std::string& jobId,
                                               const std::string& expectedScheduleId,
                                               const std::optional<std::string>& message);
    EngineError scheduledFailure(Locked& state, const std::string& jobId, std::string_view message,
                                 std::string_view recovery);
    void armScheduledStartTask(Locked& state);
    void scheduledStartTimerFired(std::uint64_t generation);
    bool startableBySchedule(const QueueState& state, const JobSummary& row) const;

    // Stops everything that works for the job: its subtitle retry, its
    // attempt (which stays active until it retires), its file check, its
    // completion and its place in the start order.
    void invalidateWork(Locked& state, const std::string& jobId);
    void requestScratchRemoval(Locked& state, const std::string& jobId);
    void requestOutputRemoval(Locked& state, const JobSummary& row);
    void finishedClearing(Locked& state);
    std::optional<EngineError> redownload(Locked& state, const std::string& jobId,
                                          const std::optional<CaptureJob>& capture);
    void startSubtitleRetry(Locked& state, const JobSummary& row, const CaptureJob& capture);
    // The row's message becomes the subtitle warning of `capture`'s output;
    // a retry that succeeded and left no warning records the media in the
    // archive (its check and hashing with the lock released).
    void finishSubtitleRetry(const std::string& jobId, const std::string& path, const CaptureJob& capture,
                             std::uint64_t retry, bool succeeded);
    std::optional<JobSummary> reviewedLibraryItem(const QueueState& state, const JobSummary& expected) const;

    // Sets a row's state, path and message (its speed goes with any state
    // but running) and logs the change; saves and announces nothing.
    void changeRowState(Locked& state, const std::string& jobId, JobSummary::State to,
                        std::optional<std::string> path, std::optional<std::string> message,
                        std::optional<std::string> code);
    // changeRowState, then saves the job file and announces the change;
    // answers the save's failure (which is logged and retried).
    std::optional<JobsFileSaveError> updateRow(Locked& state, const std::string& jobId, JobSummary::State to, std::optional<std::string> path,
                   std::optional<std::string> message, std::optional<std::string> code);
    std::optional<EngineError> cancelWaiting(Locked& state, const std::string& jobId,
                                             const std::optional<std::string>& expectedScheduleId);
    std::optional<EngineError> cancel(Locked& state, const std::string& jobId);
    void resume(Locked& state, const std::string& jobId);
    // A move of the saved rows into `requested`, refused with `staleMessage`
    // unless the saved order is `expectedOrder` or already `requested`.
    std::optional<EngineError> moveSaved(Locked& state, const std::vector<std::string>& requested,
                                         const std::vector<std::string>& expectedOrder, std::string_view staleMessage,
                                         std::string_view saveMessage);
    // persistWaitingRows for a queue with a job file; false when it failed.
    bool saveDurably(Locked& state, const JobRowList& rows);
    // The admission rules of a protocol download, on the rows as they are.
    std::vector<OutboundMessage> admitDownload(Locked& state, const CaptureJob& capture, IPCDownloadLimits limits,
                                               bool includeReceipt);
    // Whether a plain file's size is worth asking before its admission.
    bool needsSizeForAdmission(const CaptureJob& capture, CaptureJob& resolved);

    // `early`: the check begun while the row's download finished; the row's
    // check takes its finding when it still describes the file.
    // `endsDownload`: the check is the last step of the row's download, so
    // its verdict lets the download's publication record go.
    std::optional<FileCheckTask> beginFileCheck(Locked& state, const JobSummary& job,
                                                const std::optional<std::string>& completionId,
                                                const std::optional<JobVerificationToken>& reserved,
                                                std::shared_ptr<EarlyFileCheck> early = nullptr,
                                                bool endsDownload = false);
    // Begins the check of an attempt's complete media on the check runner
    // while the attempt goes on (its thumbnail, its publication); nothing
    // when the attempt no longer counts or no check would follow.
    void checkEarly(const JobAttemptToken& token, const CaptureJob& job, const std::filesystem::path& media,
                    std::stop_token attempt);
    std::optional<FileCheck::Verdict> applyFileCheck(const JobVerificationToken& token, const FileCheck& check,
                                                     bool isFile, const std::optional<std::string>& completionId,
                                                     const ArchiveMeasurement& measured);

    void log(LogLevel level, std::string event, std::string message, std::optional<std::string> code = {},
             std::optional<std::string> jobId = {}, std::map<std::string, std::string> extra = {});

    const Engine engine_;
    Scheduler& scheduler_;
    const std::shared_ptr<LogSink> diagnostics_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<const PrivateFileSystem> fileSystem_;
    const std::shared_ptr<DesktopOpener> desktopOpener_;
    const std::shared_ptr<ArtifactDigestCache> digestCache_;
    mutable Monitor<QueueState> monitor_;
    // The job file and its journal; absent for a queue in memory. Saved to
    // with the queue's lock held.
    std::unique_ptr<JobsStore> store_;
    // What running downloads are about to publish, for a restart after a
    // crash; absent for a queue in memory.
    std::shared_ptr<const PublicationRecords> publications_;
    mutable HostListMemo hostListMemo_;
    const std::shared_ptr<const MonotonicClock> probeClock_;
    // Declared after the state: it goes first, waiting for the checks that
    // still apply their results to it.
    std::unique_ptr<FileCheckRunner> fileCheckRunner_ = std::make_unique<FileCheckRunner>();
    std::unique_ptr<ChangeCoalescer> coalescer_;
    // Set once by shutdown: nothing new starts. `savesClosed_` follows the
    // final save: the job file belongs to whoever opens it next.
    std::atomic<bool> closing_{false};
    std::atomic<bool> savesClosed_{false};
    const bool readOnly_;

    // One user of the archive file ("jobs.archive.json") at a time: every
    // read and write of it takes a turn (ArchiveTurn), so no write is lost
    // to another made from an older read. A semaphore, because the restore
    // takes it on the loading thread and its seeding worker gives it back.
    mutable std::binary_semaphore archiveGate_{1};
    // The archive's entries as last read or written, for every use of it.
    const std::shared_ptr<MediaArchiveCache> archiveCache_ = std::make_shared<MediaArchiveCache>();
    // Records of finished downloads, written together (takes the turn).
    ArchiveRecordBatch archiveRecords_{archiveGate_};
    class ArchiveTurn {
    public:
        explicit ArchiveTurn(std::binary_semaphore& gate) : gate_(gate) { gate_.acquire(); }
        ~ArchiveTurn() { gate_.release(); }
        ArchiveTurn(const ArchiveTurn&) = delete;
        ArchiveTurn& operator=(const ArchiveTurn&) = delete;

    private:
        std::binary_semaphore& gate_;
    };

    // Held by every admission of the local protocol for its whole decision,
    // so two requests never both fit under a limit that only one of them
    // fits: admission releases the queue's lock for its folder checks.
    std::mutex ipcAdmission_;

    // Marks the calling thread, while it lives, as one that reports progress
    // for the attempt on `worker`: the engine may report from threads of
    // its own that the worker waits for. An owner that lets go inside such
    // a report (its change callback runs there) must not wait for that
    // worker in turn.
    class ReportingFor {
    public:
        ReportingFor(JobQueue& queue, std::thread::id worker);
        ~ReportingFor();
        ReportingFor(const ReportingFor&) = delete;
        ReportingFor& operator=(const ReportingFor&) = delete;

    private:
        JobQueue& queue_;
        bool added_ = false;
    };
    std::mutex reportingMutex_;
    // Reporting thread to the worker it reports for.
    std::unordered_map<std::thread::id, std::thread::id> reportingFor_;

    // Whether a pass over due scheduled rows runs on a worker.
    mutable std::mutex scheduledPassMutex_;
    mutable std::condition_variable scheduledPassDone_;
    bool scheduledPassRunning_ = false;
    // Threads of attempts, file checks and subtitle retries; joined (or, on
    // their own thread, let go) when the queue goes. Declared last, so it
    // closes before any other member goes.
    WorkerThreads workers_{QueueLimits::workerLinger};
};

}  // namespace tavro
