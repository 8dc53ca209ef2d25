// The job queue's run loop: the scheduling pass that starts admitted rows
// under the concurrency limit, one attempt per job on a thread of its own
// that runs the engine with the queue's lock released, progress merged onto
// the row, and the attempt's outcome settled and written to the job file.
//
// Every attempt carries a token of the attempt ledger. Pause, cancel,
// removal and redownload make the token stale; whatever a stale attempt
// reports afterwards (progress, its download, its failure) is dropped, and
// the files a stale attempt produced anyway are removed again. An attempt
// keeps its slot until its thread has settled and retired it.
//
// Nothing slow runs under the lock: the engine's download, the finished
// file's size check, the archive's hashing and the removal of a stale
// attempt's files all run on the attempt's thread between two lock scopes,
// and the ledger decides whether their result still counts. Nothing slow
// holds a slot past the row's outcome either: the archive's record of a
// finished file is hashed and written once the next download has started,
// together with the records of the other downloads that finished meanwhile
// (archive_record_batch.h).

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <unordered_map>

#include "core/engine/browser_file_origin.h"
#include "core/engine/download_export.h"
#include "core/engine/failed_output_cleanup.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/output_checks.h"
#include "core/media/publication_witness.h"
#include "core/model/media_archive.h"
#include "core/model/media_output_options.h"
#include "core/queue/attempt_failure.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"
#include "core/util/crypto.h"
#include "core/util/redaction.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using State = JobSummary::State;

namespace RunLoop {
// The size-and-type check of a finished file never probes; the limit only
// matters to the checks that do.
inline constexpr double probeTimeoutSeconds = 10;
// Progress speed is sampled at most this often.
inline constexpr std::chrono::milliseconds speedSampleInterval{150};
}  // namespace RunLoop

bool undefinedAndNotRemoved(const std::optional<std::string>& id, bool defined,
                            const std::optional<std::set<std::string>>& removed) {
    if (!id || defined) return false;
    return !(removed && removed->contains(*id));
}

// Whether a job's row may not start now: a queue or category that is
// neither defined nor removed (a removed one releases its rows), a stopped
// queue, or a saved destination that no longer passes the destination rules.
bool heldBack(const DownloadWorkspaceDefinitions& definitions, const JobSummary& row) {
    const auto queue = definitions.queue(row.queueId);
    return undefinedAndNotRemoved(row.queueId, queue.has_value(), definitions.removedQueueIds) ||
           (queue && queue->stopped) ||
           undefinedAndNotRemoved(row.categoryId, definitions.category(row.categoryId).has_value(),
                                  definitions.removedCategoryIds) ||
           validateRestoredDestination(row).has_value();
}

// Counters of one report merged onto the row's: with an unchanged total
// they never go back; a new total takes the report as it is.
std::int64_t merged(std::optional<std::int64_t> rowDone, std::optional<std::int64_t> rowTotal, std::int64_t done,
                    std::int64_t total) {
    if (rowTotal && *rowTotal == total && rowDone) return std::max(*rowDone, done);
    return done;
}

// The folder a finished output is archived under: its own folder when the
// job names a destination, a category or a queue, else none.
std::optional<fs::path> archiveFolder(const JobSummary& row, const fs::path& media) {
    if (!row.destination && !row.categoryId && !row.queueId) return std::nullopt;
    return media.parent_path();
}

// What the engine tells one attempt about its files: each publication goes
// to the job's record (when the queue keeps records), and complete media
// starts its check at once.
class AttemptWitness final : public PublicationWitness {
public:
    AttemptWitness(PublicationWitness* records, std::function<void(const fs::path&)> mediaComplete)
        : records_(records), mediaComplete_(std::move(mediaComplete)) {}

    void aboutToPublish(const WitnessedPublication& publication) override {
        if (records_) records_->aboutToPublish(publication);
    }

    void mediaComplete(const fs::path& media) noexcept override {
        try {
            mediaComplete_(media);
        } catch (const std::exception&) {
            // The row's own check runs later in any case.
        }
    }

private:
    PublicationWitness* records_;
    std::function<void(const fs::path&)> mediaComplete_;
};

}  // namespace

// --- Scheduling

void JobQueue::kick() {
    auto state = lock();
    if (!startWhatFits(state)) return;
    writePersistence(state);
    notifyChange(state, false);
}

bool JobQueue::startWhatFits(Locked& state) {
    if (closing_ || readOnly_) return false;
    bool started = false;
    // Only the rows of waiting captures are looked at, each once a pass: the
    // pass costs what the queue holds back, not what the library holds.
    std::unordered_map<std::string, bool> held;
    const auto isHeldBack = [&](const std::string& jobId) {
        if (const auto known = held.find(jobId); known != held.end()) return known->second;
        bool answer = false;
        for (const std::size_t index : state->rows.indexesOf(jobId))
            answer = answer || heldBack(state->workspaceDefinitions, state->rows.at(index));
        held.emplace(jobId, answer);
        return answer;
    };
    while (static_cast<std::int64_t>(state->active.size()) < state->maxConcurrent) {
        auto& pending = state->pending;
        const auto chosen = std::find_if(pending.begin(), pending.end(), [&](const CaptureJob& capture) {
            return !state->attempts.isRunning(capture.jobId) && !isHeldBack(capture.jobId);
        });
        if (chosen == pending.end()) break;
        const CaptureJob capture = *chosen;
        pending.erase(chosen);
        if (state->cancelled.contains(capture.jobId) || state->paused.contains(capture.jobId)) continue;
        started = start(state, capture) || started;
    }
    return started;
}

bool JobQueue::handOverSlot(Locked& state, const JobAttemptToken& token) {
    if (!retireLocked(state, token)) return false;
    startWhatFits(state);
    return true;
}

bool JobQueue::start(Locked& state, const CaptureJob& capture) {
    if (state->active.contains(capture.jobId)) return false;
    const auto index = state->rows.indexOf(capture.jobId);
    if (!index || state->rows.row(*index)->state() != State::queued) return false;
    const auto token = state->attempts.begin(capture.jobId);
    if (!token) return false;
    state->fileCompletions.erase(capture.jobId);

    const JobSummary row = state->rows.at(*index);
    CaptureJob job = state->preferences.applying(capture);
    if (job.kind == MediaKind::file && !job.fileConnections) job.fileConnections = state->preferences.fileConnections;
    job.destination = row.destination;
    job.queueId = state->workspaceDefinitions.queue(row.queueId) ? row.queueId : std::nullopt;
    job.categoryId = state->workspaceDefinitions.category(row.categoryId) ? row.categoryId : std::nullopt;
    // A later start of the same row writes into the folder it was admitted
    // to, whatever the default folder has become since.
    const fs::path folder = row.admittedFolder ? fs::path(*row.admittedFolder) : state->outputDirectory;
    state->rows.modify(*index, [&](JobSummary& changed) {
        changed.retrying.reset();
        changed.capture = job;
        changed.speedPreset = job.speedPreset;
        changed.admittedFolder = folder.string();
    });
    changeRowState(state, job.jobId, State::running, std::nullopt, std::nullopt, std::nullopt);

    ActiveDownload active;
    active.token = *token;
    active.destination = folder;
    const std::stop_source stop = active.stop;
    state->active.insert_or_assign(job.jobId, std::move(active));
    WorkerThreads::Work attempt = [weak = weak_from_this(), engine = engine_, publications = publications_, job,
                                   token = *token, folder, stop](std::stop_token queueGone) mutable {
        // The attempt stops when a control stops it or when the queue goes.
        const std::stop_callback forward(queueGone, [&stop] { stop.request_stop(); });
        runAttempt(weak, engine, publications, job, token, folder, stop.get_token());
    };
    // An idle thread takes the attempt now, while this operation still
    // writes the job file (the row's running state may reach storage after
    // the download began: a crash meanwhile leaves it queued, and it starts
    // again). A new thread starts only once the lock is released: starting
    // one (and joining those that ended) is slow next to what the lock
    // guards, and every running download's progress waits for the lock. A
    // queue that closes meanwhile refuses the thread, as it would a moment
    // later.
    if (!workers_.runIfIdle(attempt))
        state.defer([this, attempt = std::move(attempt)]() mutable { spawnWorker(std::move(attempt)); });
    return true;
}

void JobQueue::runAttempt(const std::weak_ptr<JobQueue>& weak, const Engine& engine,
                          const std::shared_ptr<const PublicationRecords>& publications, const CaptureJob& job,
                          const JobAttemptToken& token, const fs::path& folder, std::stop_token stop) {
    // Neither the download nor its progress keeps the queue alive: a queue
    // its owner drops stops its attempts and settles nothing.
    const ProgressCallback onProgress = [weak, token, worker = std::this_thread::get_id()](const ProgressUpdate& update) {
        if (const auto alive = weak.lock()) {
            const ReportingFor reporting(*alive, worker);
            alive->applyProgress(token, update);
        }
    };
    AttemptOutcome outcome;
    {
        // Whatever an earlier attempt recorded is no longer this job's; from
        // here on, what this one publishes is recorded before it moves.
        std::optional<PublicationRecords::Witness> records;
        if (publications) {
            publications->remove(job.jobId);
            records.emplace(*publications, job.jobId);
        }
        AttemptWitness witness(records ? &*records : nullptr, [&weak, &job, &token, stop](const fs::path& media) {
            if (const auto alive = weak.lock()) alive->checkEarly(token, job, media, stop);
        });
        const PublicationWitness::Scope scope(witness);
        try {
            outcome = engine.downloadForQueue(job, folder, onProgress, stop);
        } catch (...) {
            outcome = std::current_exception();
        }
    }
    concludeAttempt(weak, job, token, folder, std::move(outcome));
}

void JobQueue::concludeAttempt(const std::weak_ptr<JobQueue>& weak, const CaptureJob& job,
                               const JobAttemptToken& token, const fs::path& folder, AttemptOutcome outcome) {
    // A queue shutting down settles nothing: the row stays as it was saved,
    // and the next start resumes it or, when its files were published
    // already, settles it from them.
    const auto alive = weak.lock();
    if (!alive || alive->closing_) return;
    const Settled settled = alive->settle(job, token, folder, std::move(outcome));
    if (!settled.retired) {
        alive->retire(token);
        alive->kick();
    }
    // The archive's record of a finished file holds no slot either: the
    // row is done and saved already, and only a failure would change it.
    if (settled.rest) {
        settled.rest();
        // The record gathers others only while downloads still run: the
        // last one's goes to storage when it ends, not a gathering later.
        if (settled.lastRunning) alive->archiveRecords_.writeWaitingNow();
    }
    // A download whose file check is still to come keeps its record until
    // the check's verdict is on storage too.
    if (!settled.checkEndsDownload) alive->forgetPublication(job.jobId);
}

void JobQueue::forgetPublication(const std::string& jobId) {
    // The record goes only once the download's end is on storage, so after
    // a power loss one of the two is always there. The store's flusher
    // removes it then: an attempt's thread that waited for the flush would
    // be held for milliseconds after each download, and the next ones would
    // run on other, cold threads. A record whose end may not be on storage
    // is kept.
    if (!publications_ || !store_) return;
    const auto [ticket, saved] =
        monitor_.with([](QueueState& state) { return std::make_pair(state.lastSaveTicket, !state.jobsFileBehind); });
    if (!saved) return;
    store_->whenDurable(ticket, [publications = publications_, jobId](bool durable) {
        if (durable) publications->remove(jobId);
    });
}

// --- Settling

void JobQueue::recoverPublished(Locked& state, const CaptureJob& job, const fs::path& folder,
                                FoundPublication found) {
    const auto token = state->attempts.begin(job.jobId);
    if (!token) return;
    ActiveDownload active;
    active.token = *token;
    active.destination = folder;
    state->active.insert_or_assign(job.jobId, std::move(active));
    spawnWorker([weak = weak_from_this(), engine = engine_, publications = publications_, job, token = *token,
                 folder, found = std::move(found)](std::stop_token queueGone) mutable {
        ProducedDownload produced = std::move(found.produced);
        AttemptOutcome outcome;
        try {
            // The crash may have come before the audio export the job asks
            // for was published: it is made now from the published media,
            // which it replaces, and recorded as the run's own would have
            // been, so a crash in the middle of it comes back here again.
            if (DownloadExport::exportsAudio(job) && !found.exported)
                produced = exportAfterRestart(engine, publications, job, produced.media, queueGone);
            // The crash may have come while the thumbnail was being made,
            // after the media was published: it is made now, as that run
            // would have. A queue that goes meanwhile settles nothing, and
            // the next start comes here again.
            produced = engine.withThumbnailAfterRestart(job, std::move(produced), queueGone);
            // What that run fetched is done with once the thumbnail is made
            // (a page's is copied from it), as it would have been after a
            // run that was not killed; a queue that goes first leaves it for
            // the next start, which comes here again.
            if (!queueGone.stop_requested()) engine.removeCompletedScratch(job);
            // The crash may have come before the files were marked as
            // coming from the internet; they are the user's now, so a mark
            // that cannot be made is no reason to remove them.
            std::vector<fs::path> files{produced.media};
            for (const auto& output : produced.files) files.emplace_back(output.path);
            for (const auto& file : files) {
                try {
                    BrowserFileOrigin::applyNativeQuarantine(file);
                } catch (const std::exception&) {
                }
            }
            outcome = std::move(produced);
        } catch (...) {
            outcome = std::current_exception();
        }
        concludeAttempt(weak, job, token, folder, std::move(outcome));
    });
}

ProducedDownload JobQueue::exportAfterRestart(const Engine& engine,
                                              const std::shared_ptr<const PublicationRecords>& publications,
                                              const CaptureJob& job, const fs::path& media, std::stop_token token) {
    const auto* ffmpeg = dynamic_cast<const FFmpegRemuxer*>(&engine.remuxer());
    if (!ffmpeg) throw EngineError::remux(std::string(DownloadExportMessages::needsFFmpeg));
    std::optional<PublicationRecords::Witness> records;
    if (publications) records.emplace(*publications, job.jobId);
    std::optional<PublicationWitness::Scope> scope;
    if (records) scope.emplace(*records);
    return ProducedDownload::fromMedia(ffmpeg->exportAudio(media, *job.output->audio, std::move(token)));
}

JobQueue::Settled JobQueue::settle(const CaptureJob& job, const JobAttemptToken& token, const fs::path& folder,
                                   AttemptOutcome outcome) {
    if (const auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
        const AttemptFailure text = describeAttemptFailure(*failure);
        auto state = lock();
        if (!state->attempts.isCurrent(token)) return {};
        if (text.detail) log(LogLevel::error, "job.failure", *text.detail, "error", job.jobId);
        changeRowState(state, job.jobId, State::error, std::nullopt, text.message, text.code);
        Settled settled;
        settled.retired = handOverSlot(state, token);
        writePersistence(state);
        notifyChange(state, false);
        return settled;
    }

    const ProducedDownload& produced = std::get<ProducedDownload>(outcome);
    std::int64_t minimumBytes = 0;
    {
        auto state = lock();
        if (state->attempts.isCurrent(token)) {
            minimumBytes = state->minimumBytes;
        } else {
            minimumBytes = -1;
        }
    }
    if (minimumBytes < 0) {
        // Paused, cancelled or restarted while it finished: its files go,
        // the row keeps what the control gave it.
        FailedOutputCleanup::remove(produced.files, folder);
        return {};
    }
    const std::optional<std::string> warning =
        job.output ? subtitleWarning(*job.output, produced.media) : std::nullopt;
    // A size-and-type check only: the duration probe runs in the background.
    const FileCheck check = Completeness::inspect(produced.media, std::nullopt,
                                                  job.kind == MediaKind::file ? 1 : minimumBytes,
                                                  RunLoop::probeTimeoutSeconds);
    return finish(token, job, produced, folder, check, warning);
}

JobQueue::Settled JobQueue::finish(const JobAttemptToken& token, const CaptureJob& job,
                                   const ProducedDownload& produced, const fs::path& folder, const FileCheck& check,
                                   std::optional<std::string> warning) {
    const bool isFile = job.kind == MediaKind::file;
    const bool invalid = check.verdict == FileCheck::Verdict::invalid;
    // The digest the download computed on the way: the archive takes it
    // instead of reading the file once more, while the file is unchanged.
    if (produced.mediaDigest && !invalid) digestCache_->remember(produced.media, *produced.mediaDigest);
    struct ArchiveRecord {
        fs::path archive;
        CaptureJob capture;
        fs::path media;
    };
    std::optional<ArchiveRecord> archiveRecord;
    Settled settled;
    {
        auto state = lock();
        if (!state->attempts.isCurrent(token)) {
            state.defer([files = produced.files, folder] { FailedOutputCleanup::remove(files, folder); });
            return {};
        }
        const bool checkDue = check.complete && !isFile && state->probeURL.has_value();
        std::shared_ptr<EarlyFileCheck> early;
        if (const auto active = state->active.find(job.jobId);
            active != state->active.end() && active->second.token == token)
            early = active->second.earlyCheck;
        // The slot goes to the next download first, in this same turn: no
        // one sees the two rows between, the next download starts while
        // this row is settled, and both reach the job file in one write.
        settled.retired = handOverSlot(state, token);
        // With nothing left running or to start, no other record will come to
        // share the archive's write with this one's.
        settled.lastRunning = state->active.empty() && state->pending.empty();
        const std::string completionId = makeUuid();
        const auto index = state->rows.indexOf(job.jobId);
        if (index) {
            state->rows.modify(*index, [&](JobSummary& row) {
                row.path = produced.media.string();
                row.fileBytes = check.bytes;
                row.durationSeconds.reset();
                if (invalid) {
                    row.verified = false;
                } else if (isFile && check.verdict == FileCheck::Verdict::saved) {
                    row.verified = true;
                } else {
                    row.verified.reset();
                }
                row.state = invalid ? State::error : State::done;
                row.message = invalid ? std::optional<std::string>(check.reason) : warning;
                row.category = isFile ? JobCategory::file : JobCategory::video;
                row.thumbnailPath =
                    produced.thumbnail ? std::optional<std::string>(produced.thumbnail->string()) : std::nullopt;
                if (invalid) {
                    row.failedOutputs = produced.files;
                } else {
                    row.failedOutputs.reset();
                }
                row.bytesPerSecond.reset();
                if (isFile && check.verdict == FileCheck::Verdict::saved && row.capture) {
                    if (state->persistURL)
                        archiveRecord = ArchiveRecord{MediaArchive::besideJobsFile(*state->persistURL).url,
                                                      archiveCapture(*row.capture, archiveFolder(row, produced.media)),
                                                      produced.media};
                    row.capture.reset();
                }
            });
            state->progressSample.erase(job.jobId);
            const JobSummary row = state->rows.at(*index);
            log(invalid ? LogLevel::error : LogLevel::info, invalid ? "job.error" : "job.state",
                row.message.value_or(invalid ? std::string() : std::string("done")),
                invalid ? std::string("error") : std::string("done"), job.jobId);
            if (checkDue) {
                settled.checkEndsDownload =
                    beginFileCheck(state, row, completionId, std::nullopt, std::move(early), true).has_value();
            } else if (check.identity) {
                CompletionEvidence evidence;
                evidence.completion.id = completionId;
                evidence.completion.jobId = job.jobId;
                evidence.completion.path = produced.media.string();
                evidence.completion.title = row.title;
                evidence.completion.canPlay = check.complete && !invalid;
                evidence.identity = *check.identity;
                state->fileCompletions.insert_or_assign(job.jobId, std::move(evidence));
            }
        }
        writePersistence(state);
        notifyChange(state, false);
    }
    if (archiveRecord) {
        settled.rest = [this, token, jobId = job.jobId, record = std::move(*archiveRecord)] {
            recordFinishedFile(token, jobId, record.archive, record.capture, record.media);
        };
    }
    return settled;
}

void JobQueue::recordFinishedFile(const JobAttemptToken& token, const std::string& jobId, const fs::path& archive,
                                  const CaptureJob& capture, const fs::path& media) {
    // The archive's write gathers the records of other finished files for
    // a moment; this thread does not wait for it. A failure is written only
    // onto the row this attempt finished. The callback holds no reference
    // to the queue: shutdown() waits for every callback (finish()), so the
    // queue outlives them, and none of them can be the one that ends it.
    const auto failed = [queue = this, token, jobId, media](const std::string& reason) {
        queue->log(LogLevel::warn, "archive.recordFailed", redaction::redact(reason), std::nullopt, jobId);
        auto state = queue->lock();
        if (!state->attempts.isCurrent(token)) return;
        const auto index = state->rows.indexOf(jobId);
        if (!index) return;
        const JobSummary row = state->rows.at(*index);
        if (row.state != State::done || row.path != media.string()) return;
        state->rows.modify(
            *index, [](JobSummary& changed) { changed.message = std::string(QueueMessages::fileArchiveFailed); });
        queue->writePersistence(state);
        queue->notifyChange(state, false);
    };
    std::vector<MediaArchive::Artifact> measured;
    try {
        measured = MediaArchive::measure(capture, media, digestCache_.get());
    } catch (const std::exception& error) {
        failed(error.what());
        return;
    }
    archiveRecords_.recordLater(MediaArchive{archive, archiveCache_}, capture, std::move(measured),
                                ArchiveRecordLimits::finishedFileGathering,
                                [failed](std::exception_ptr failure) {
                                    if (!failure) return;
                                    try {
                                        std::rethrow_exception(failure);
                                    } catch (const std::exception& error) {
                                        failed(error.what());
                                    } catch (...) {
                                        failed("unknown failure");
                                    }
                                });
}

// --- Progress

void JobQueue::applyProgress(const JobAttemptToken& token, const ProgressUpdate& update) {
    auto state = lock();
    if (closing_) return;
    if (!state->attempts.acceptsProgress(token)) return;
    const auto active = state->active.find(token.jobID);
    if (active == state->active.end() || !(active->second.token == token)) return;
    const auto index = state->rows.indexOf(token.jobID);
    if (!index || state->rows.row(*index)->state() != State::running) return;

    if (update.isRetry()) {
        // Nothing arrives until the next attempt answers.
        state->rows.modify(*index, [&](JobSummary& row) {
            row.retrying = JobSummary::RetryAttempt{update.retryAttempt, update.retryAttempts};
            row.bytesPerSecond.reset();
        });
        state->progressSample.erase(token.jobID);
        notifyChange(state, true);
        return;
    }

    const auto now = clock_->now();
    // Only the counters change: the row is not unpacked for them.
    PackedJobSummary::Progress row = state->rows.row(*index)->packed().progress();
    row.retrying.reset();
    const std::int64_t bytes = merged(row.bytes, row.totalBytes, update.bytes, update.totalBytes);
    const std::int64_t segmentsDone =
        merged(row.segmentsDone, row.segmentsTotal, update.segmentsDone, update.segmentsTotal);
    row.bytes = bytes;
    row.totalBytes = update.totalBytes;
    row.segmentsDone = segmentsDone;
    row.segmentsTotal = update.segmentsTotal;

    const auto sample = state->progressSample.find(token.jobID);
    if (sample == state->progressSample.end()) {
        state->progressSample.insert_or_assign(token.jobID, ProgressSample{bytes, now});
    } else if (bytes < sample->second.bytes) {
        row.bytesPerSecond.reset();
        sample->second = ProgressSample{bytes, now};
    } else if (now - sample->second.at >= RunLoop::speedSampleInterval) {
        const double seconds = std::chrono::duration<double>(now - sample->second.at).count();
        row.bytesPerSecond =
            static_cast<std::int64_t>(std::llround(static_cast<double>(bytes - sample->second.bytes) / seconds));
        sample->second = ProgressSample{bytes, now};
    }
    state->rows.setProgress(*index, row);
    if (diagnostics_) {
        log(LogLevel::debug, "job.progress", "progress", std::nullopt, token.jobID,
            {{"segmentsDone", std::to_string(segmentsDone)},
             {"segmentsTotal", std::to_string(update.segmentsTotal)},
             {"bytes", std::to_string(bytes)}});
    }
    notifyChange(state, true);
}

// --- Workers

bool JobQueue::spawnWorker(std::function<void(std::stop_token)> work) {
    // Once closing, nothing new starts; what was accepted a moment before
    // runs with its token stopped and is waited for by shutdown().
    if (closing_) return false;
    return workers_.run(std::move(work));
}

}  // namespace tavro
