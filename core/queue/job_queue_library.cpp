// The job queue's finished work: library clean-up and history, opening a
// saved file, downloading a row again, and the teardown every control of a
// job shares (invalidation, scratch and failed-output removal, retirement).

#include <algorithm>

#include "core/media/output_checks.h"
#include "core/model/media_archive.h"
#include "core/model/media_output_options.h"
#include "core/queue/file_verification.h"
#include "core/queue/job_listings.h"
#include "core/util/redaction.h"
#include "core/queue/job_queue.h"
#include "core/queue/local_playback.h"
#include "core/queue/output_opening.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using State = JobSummary::State;

// A failed row counts as finished just like a done one, so clean-up, history and review take both;
// paused, waiting and queued rows don't pass.
bool isFinished(State state) { return state == State::done || state == State::error; }
bool isFinished(const JobSummary& row) { return isFinished(row.state); }

std::vector<OutboundMessage> errorReply(const std::string& jobId, std::string_view code, std::string_view message) {
    return {OutboundMessage{OutboundMessage::Error{jobId, std::string(code), std::string(message)}}};
}

}  // namespace

// --- Teardown

void JobQueue::invalidateWork(Locked& state, const std::string& jobId) {
    // The stop goes out before the erase because the entry owns the stop source. The worker may
    // still run to its end, but finishSubtitleRetry then finds no entry under its number and drops
    // the result.
    if (const auto retry = state->subtitleRetries.find(jobId); retry != state->subtitleRetries.end()) {
        retry->second.stop.request_stop();
        state->subtitleRetries.erase(retry);
    }
    state->attempts.invalidate(jobId);
    if (const auto check = state->fileChecks.find(jobId); check != state->fileChecks.end()) {
        check->second.stop.request_stop();
        state->fileChecks.erase(check);
    }
    state->fileCompletions.erase(jobId);
    // Also drops captures that wait to start, so a caller that wants the job queued again must put
    // its new capture in after this call, as redownload does.
    std::erase_if(state->pending, [&](const CaptureJob& capture) { return capture.jobId == jobId; });
    // The attempt stays active until it retires: nothing of its folder is
    // removed under it.
    if (const auto active = state->active.find(jobId); active != state->active.end())
        active->second.stop.request_stop();
}

// While an attempt is active the id is only noted, and retireLocked does the removal once that
// attempt ends. Callers may therefore ask right after invalidateWork, without waiting for the stop
// to take effect.
void JobQueue::requestScratchRemoval(Locked& state, const std::string& jobId) {
    if (state->active.contains(jobId)) {
        state->deferredScratchRemoval.insert(jobId);
        return;
    }
    removeScratch(engine_, jobId);
}

void JobQueue::requestOutputRemoval(Locked& state, const JobSummary& row) {
    // Files adopted into the library were never produced by a job.
    if (row.state != State::error || row.jobId.starts_with("file:")) return;
    // The folder is picked from the most exact source at hand: the active attempt's destination,
    // else the folder stored at admission, else the current output directory. A row admitted to /a
    // is thus cleaned in /a even after the output directory has become /b.
    fs::path folder = state->outputDirectory;
    const auto active = state->active.find(row.jobId);
    if (active != state->active.end() && active->second.destination) {
        folder = *active->second.destination;
    } else if (row.admittedFolder) {
        folder = *row.admittedFolder;
    }
    if (active != state->active.end()) {
        // Row and folder are kept as copies because the caller may take the row out of the
        // library, or reset it to queued, before the attempt retires. A second request for the
        // same id replaces the first.
        state->deferredOutputRemoval.insert_or_assign(row.jobId, DeferredOutputRemoval{row, folder});
        return;
    }
    removeBadOutput(row, folder);
}

// Ends an attempt from outside the lock. Listeners are told only when the token really released an
// active entry, so a stale or repeated call changes nothing and stays silent.
void JobQueue::retire(const JobAttemptToken& token) {
    auto state = lock();
    if (retireLocked(state, token)) notifyChange(state, false);
}

bool JobQueue::retireLocked(Locked& state, const JobAttemptToken& token) {
    const auto active = state->active.find(token.jobID);
    // The id alone is not enough: a late call from an earlier attempt carries the same id but
    // another token, and must not release the newer attempt or set off the removals that wait for
    // it.
    if (active == state->active.end() || !(active->second.token == token)) return false;
    if (!state->attempts.retire(token)) return false;
    state->active.erase(active);
    if (const auto deferred = state->deferredOutputRemoval.find(token.jobID);
        deferred != state->deferredOutputRemoval.end()) {
        // Moved out first, since erasing the entry destroys the row and folder that the removal
        // needs.
        const DeferredOutputRemoval removal = std::move(deferred->second);
        state->deferredOutputRemoval.erase(deferred);
        removeBadOutput(removal.item, removal.root);
    }
    // The erase returns how many ids it took out, so the scratch folder goes only if a removal was
    // put off while the attempt ran.
    if (state->deferredScratchRemoval.erase(token.jobID) > 0) removeScratch(engine_, token.jobID);
    return true;
}

// --- Library clean-up and history

void JobQueue::finishedClearing(Locked& state) {
    writePersistence(state);
    notifyChange(state, false);
}

// Takes done and failed rows out of the list but asks for no file removal, unlike clearFailed.
// Work tied to the rows is invalidated first, while their ids can still be read from the list.
void JobQueue::clearFinished() {
    auto state = lock();
    for (const auto& row : state->rows.list())
        if (isFinished(row->state())) invalidateWork(state, std::string(row->jobId()));
    state->libraryGeneration = makeUuid();
    JobRowList rows = state->rows.list();
    rows.eraseIf([](const JobRowPtr& row) { return isFinished(row->state()); });
    state->rows.assign(std::move(rows));
    finishedClearing(state);
}

void JobQueue::clearFailed() {
    auto state = lock();
    JobRowList rows = state->rows.list();
    // needsRetry: an error row, or a finished row found invalid; read from
    // the packed rows, so only those are unpacked.
    const auto needsRetry = [](const JobRowPtr& row) {
        // A held row stays whatever its verdict. Of the rest, a done row whose file was found
        // invalid goes, while a done row verified as true stays.
        const State rowState = row->state();
        if (isHeld(rowState)) return false;
        return rowState == State::error || row->packed().verified() == false;
    };
    // Walks a local copy of the list, and the same test then erases from that copy, so the rows
    // removed are the ones whose work was just invalidated.
    for (const auto& stored : rows) {
        if (!needsRetry(stored)) continue;
        const JobSummary row = stored->summary();
        invalidateWork(state, row.jobId);
        // For a done row found invalid this returns at once, as it acts on error rows alone; such
        // a row leaves the list with its saved file still on disk.
        requestOutputRemoval(state, row);
        requestScratchRemoval(state, row.jobId);
    }
    state->libraryGeneration = makeUuid();
    rows.eraseIf(needsRetry);
    state->rows.assign(std::move(rows));
    finishedClearing(state);
}

// An unknown id or an unfinished row is ignored without an error. A whole, finished row just
// leaves the list; files are considered for removal only if the row needed a retry.
void JobQueue::removeLibraryJob(const std::string& jobId) {
    auto state = lock();
    const auto found = state->rows.find(jobId);
    if (!found || !isFinished(*found)) return;
    const JobSummary row = *found;
    invalidateWork(state, jobId);
    state->libraryGeneration = makeUuid();
    if (row.needsRetry()) {
        requestOutputRemoval(state, row);
        requestScratchRemoval(state, jobId);
    }
    JobRowList rows = state->rows.without(jobId);
    state->rows.assign(std::move(rows));
    finishedClearing(state);
}

// Takes the lock for the length of the check. Code that already holds it must use the overload
// below, and keep holding it for as long as it relies on the answer.
std::optional<JobSummary> JobQueue::reviewedLibraryItem(const JobSummary& expected) const {
    return monitor_.with([&](QueueState& state) { return reviewedLibraryItem(state, expected); });
}

// Returns the stored row only if it is still what the user was shown: finished, idle and equal in
// every compared field. This lets a confirmed action be turned down when the row changed in the
// meantime.
std::optional<JobSummary> JobQueue::reviewedLibraryItem(const QueueState& state, const JobSummary& expected) const {
    if (!isFinished(expected)) return std::nullopt;
    // Exactly one row may carry the id. None means it has gone, and two would leave it open which
    // one was meant; the check also makes the dereference of find below valid.
    if (state.rows.indexesOf(expected.jobId).size() != 1) return std::nullopt;
    if (state.active.contains(expected.jobId)) return std::nullopt;
    if (std::any_of(state.pending.begin(), state.pending.end(),
                    [&](const CaptureJob& capture) { return capture.jobId == expected.jobId; }))
        return std::nullopt;
    const JobSummary stored = *state.rows.find(expected.jobId);
    // The stored row is put into the desktop's form before comparing, with a missing speed preset
    // filled in from its capture. The revision is cleared on both sides, so a different revision
    // alone does not count as a change.
    JobSummary shown = tavro::desktopSummary(state, stored);
    if (!shown.speedPreset && shown.capture) shown.speedPreset = shown.capture->speedPreset;
    shown.desktopRevision.reset();
    JobSummary seen = expected;
    seen.desktopRevision.reset();
    if (shown != seen) return std::nullopt;
    // The stored row goes back, not the desktop form, because callers go on to read its capture
    // and source.
    return stored;
}

std::optional<EngineError> JobQueue::removeLibraryHistory(const JobSummary& expected) {
    auto state = lock();
    if (!reviewedLibraryItem(*state, expected))
        return EngineError::badManifest(std::string(QueueMessages::libraryItemChanged));
    JobRowList rows = state->rows.without(expected.jobId);
    // The shortened list is saved before anything in memory changes. If the save fails, the row,
    // its work and the library generation are all as they were, and the caller gets the error.
    try {
        persistWaitingRows(state, rows);
    } catch (const JobsFileSaveError&) {
        return EngineError::http(std::string(QueueMessages::historyNotSaved));
    }
    invalidateWork(state, expected.jobId);
    state->rows.assign(std::move(rows));
    state->libraryGeneration = makeUuid();
    notifyChange(state, false);
    return std::nullopt;
}

std::optional<EngineError> JobQueue::saveLibraryRetryForLater(const JobSummary& expected,
                                                              const std::string& retryJobId) {
    auto state = lock();
    const auto reviewed = reviewedLibraryItem(*state, expected);
    if (!reviewed || !reviewed->needsRetry())
        return EngineError::badManifest(std::string(QueueMessages::retryItemChanged));
    if (!reviewed->capture || reviewed->capture->jobId != reviewed->jobId)
        return EngineError::badManifest(std::string(QueueMessages::retryDetailsMissing));
    const Source& source = reviewed->capture->source;
    // The page address is wrapped in a source of its own so that the credential test for media
    // links can be applied to it too. A link that needs a login or carries credentials is refused
    // rather than stored for later.
    Source pageOnly;
    pageOnly.url = reviewed->capture->pageUrl;
    if (source.needsCredentialRefresh() || source.hasTransferCredentials() || pageOnly.hasTransferCredentials() ||
        !expected.capture || expected.capture->source.needsCredentialRefresh())
        return EngineError::loginRequired(std::string(QueueMessages::linkNeedsRefresh));
    // The id must differ from the old row's, which stays in the library, and must be one that
    // sanitizing leaves unchanged; otherwise the lookup after the admission could miss the new
    // row.
    if (retryJobId == reviewed->jobId || sanitizedJobId(retryJobId) != retryJobId)
        return EngineError::badManifest(std::string(QueueMessages::newIdRequired));

    CaptureJob retry = *reviewed->capture;
    retry.jobId = retryJobId;
    retry.pageTitle = reviewed->title;
    // The limits are 512 tracked jobs and 32 unfinished ones. The first error among the replies
    // ends the call and is passed on with its message.
    for (const auto& reply : handleDownloadLater(state, retry, IPCDownloadLimits{512, 32})) {
        if (const auto* error = std::get_if<OutboundMessage::Error>(&reply.value)) return EngineError::http(error->message);
    }
    // The absence of an error is not taken as proof. Under the same lock, the new row must exist
    // and be waiting before success is reported.
    const auto saved = state->rows.find(retryJobId);
    if (saved && saved->state == State::waiting) return std::nullopt;
    return EngineError::http(std::string(QueueMessages::retryNotConfirmed));
}

// --- Opening outputs

void JobQueue::setOnOpenOutput(OpenOutputHandler handler) {
    auto state = lock();
    state->onOpenOutput = std::move(handler);
}

std::vector<OutboundMessage> JobQueue::handleOpenOutput(const std::string& jobId, OpenOutputMode mode) {
    JobSummary row;
    std::vector<std::string> folders;
    OpenOutputHandler handler;
    std::optional<fs::path> ffprobe;
    {
        // Everything the rest of the call needs is copied in this block. The handler is copied
        // too, so replacing it through setOnOpenOutput meanwhile does not affect this request.
        auto state = lock();
        const auto found = state->rows.find(jobId);
        if (!found) return errorReply(jobId, "fileMissing", OpenOutputMessages::fileMissing);
        row = *found;
        folders = allowedOutputFolders(row, state->outputDirectory, state->workspaceDefinitions);
        handler = state->onOpenOutput;
        ffprobe = state->probeURL;
    }
    // The file, the handler and the desktop are reached with the lock
    // released: a slow volume or file manager holds up this request only.
    const auto file = openableOutput(row, folders);
    if (!file) return errorReply(jobId, "fileMissing", OpenOutputMessages::fileMissing);
    if (mode == OpenOutputMode::play && !LocalPlayback::isPlayable(file->string()))
        return errorReply(jobId, "unsupported", OpenOutputMessages::notPlayable);

    bool handled = false;
    // A handler that is set takes the place of the desktop opener altogether: if it returns false
    // the request fails, with no second try through the desktop. Without one, playing requires the
    // media check to pass before the file is opened.
    if (handler) {
        handled = handler(file->string(), mode, row.title);
    } else if (mode == OpenOutputMode::play) {
        handled = isDesktopPlayableMedia(*file, ffprobe) && desktopOpener_->open(*file);
    } else {
        handled = desktopOpener_->reveal(*file);
    }
    if (!handled) return errorReply(jobId, "fileMissing", OpenOutputMessages::couldNotOpen);
    return {OutboundMessage{OutboundMessage::Jobs{list(false)}}};
}

// --- Redownload

std::optional<EngineError> JobQueue::redownload(const std::string& jobId) { return redownload(jobId, std::nullopt); }

std::optional<EngineError> JobQueue::redownload(const std::string& jobId, const std::optional<CaptureJob>& capture) {
    auto state = lock();
    return redownload(state, jobId, capture);
}

// Starts a row again under its own id. All changes are prepared in local copies, saved, and only
// then put into the state, so a refusal on the way leaves the row alone. A row that is neither
// paused nor in need of a retry returns no error and is not touched.
std::optional<EngineError> JobQueue::redownload(Locked& state, const std::string& jobId,
                                                const std::optional<CaptureJob>& given) {
    const auto found = state->rows.find(jobId);
    if (!found) return EngineError::http(std::string(QueueMessages::jobNotFound));
    const JobSummary row = *found;
    if (!row.needsRetry() && row.state != State::paused && !row.needsSubtitleRetry()) return std::nullopt;
    if (tavro::unresolvedWorkspace(state->workspaceDefinitions, row))
        return EngineError::badManifest(std::string(QueueMessages::unresolvedRow));
    const std::optional<CaptureJob> atHand = given ? given : row.capture;
    // With a saved file and a capture at hand, only the subtitles are fetched again and the row
    // stays done. If either is lacking, the job goes through the full download below.
    if (row.needsSubtitleRetry() && row.path && atHand) {
        if (atHand->source.needsCredentialRefresh())
            return EngineError::loginRequired(std::string(QueueMessages::refreshInBrowser));
        // A retry already running for this row serves the new request as well, so this counts as
        // success.
        if (state->subtitleRetries.contains(jobId)) return std::nullopt;
        startSubtitleRetry(state, row, *atHand);
        return std::nullopt;
    }

    CaptureJob capture;
    // A given capture is used with its own title. A stored one must not need fresh credentials and
    // takes the row's current title; a row with no capture has one rebuilt from its fields, which
    // may fail.
    if (given) {
        capture = *given;
    } else if (row.capture) {
        if (row.capture->source.needsCredentialRefresh())
            return EngineError::loginRequired(std::string(QueueMessages::refreshInBrowser));
        capture = *row.capture;
        capture.pageTitle = row.title;
    } else {
        try {
            capture = rebuiltCapture(row);
        } catch (const EngineError& error) {
            return error;
        }
    }
    // The id names the job's scratch folder; one that is no safe name would
    // get a new random folder on every attempt and leave the old ones.
    if (!isSafeJobId(jobId)) return EngineError::badManifest(std::string(QueueMessages::unsafeJobId));
    // Identity and placement come from the row even when a capture is given: a request with id "b"
    // that is served by row "a" runs as "a", in the destination of "a". A queue or category that
    // no longer exists is dropped.
    capture.jobId = row.jobId;
    capture.destination = row.destination;
    capture.queueId = state->workspaceDefinitions.queue(row.queueId) ? row.queueId : std::nullopt;
    capture.categoryId = state->workspaceDefinitions.category(row.categoryId) ? row.categoryId : std::nullopt;

    CaptureJob prepared = state->preferences.applying(capture);
    if (prepared.kind == MediaKind::file && !prepared.fileConnections)
        prepared.fileConnections = state->preferences.fileConnections;

    if (auto refusal =
            hiddenChosenFolder(state->workspaceDefinitions, state->outputDirectory, row.destination, row.categoryId))
        return refusal;
    const fs::path folder =
        tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory, row.destination, row.categoryId);
    if (auto refusal = preflightUnlocked(state, folder, prepared.expectedBytes)) return refusal;
    // Row and index are looked up again after the preflight. All that follows was worked out from
    // the copy taken at the start, so a row that has gone or changed is refused instead of being
    // overwritten.
    const auto index = state->rows.indexOf(jobId);
    if (!index || state->rows.at(*index) != row)
        return EngineError::badManifest(std::string(QueueMessages::savedChanged));

    // Results of the last attempt are cleared so that the queued row shows no old path, progress
    // or verdict. The untouched copy in row is still needed further down for the output removal.
    JobSummary reset = row;
    reset.title = prepared.pageTitle;
    reset.state = State::queued;
    reset.path.reset();
    reset.message.reset();
    reset.bytes.reset();
    reset.totalBytes.reset();
    reset.segmentsDone.reset();
    reset.segmentsTotal.reset();
    reset.fileBytes.reset();
    reset.durationSeconds.reset();
    reset.verified.reset();
    reset.thumbnailPath.reset();
    reset.bytesPerSecond.reset();
    reset.failedOutputs.reset();
    reset.capture = prepared;
    reset.sourceURL = prepared.source.url;
    reset.pageURL = prepared.pageUrl;
    reset.category = prepared.kind == MediaKind::file ? JobCategory::file : JobCategory::video;
    reset.speedPreset = prepared.speedPreset;
    reset.admittedFolder = tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory,
                                                  row.destination, row.categoryId)
                               .string();
    JobRowList rows = state->rows.list();
    rows.set(*index, reset);
    // The job goes to the back of the line, and an older entry for it is left out: with a, b, c
    // pending, a retry of a gives b, c, a. The rows are then arranged to agree with that order.
    PendingCaptures pending;
    for (const auto& waiting : state->pending)
        if (waiting.jobId != jobId) pending.push_back(waiting);
    pending.push_back(prepared);
    rows = rowsInPendingOrder(rows, pending);
    if (state->persistURL) {
        try {
            persistWaitingRows(state, rows);
        } catch (const JobsFileSaveError&) {
            return EngineError::http(std::string(QueueMessages::librarySaveFailed));
        }
    }

    // This must come before the new pending list is assigned, as it erases pending captures with
    // this id and would take out the one just added.
    invalidateWork(state, jobId);
    // Gets the old row on purpose: its error state lets the removal go ahead and its admitted
    // folder tells where the failed file lies. The reset row is queued and would be skipped.
    requestOutputRemoval(state, row);
    // Scratch is discarded when the stored or rebuilt capture is used again; with a given capture
    // no removal is asked for.
    if (!given) requestScratchRemoval(state, jobId);
    state->cancelled.erase(jobId);
    state->paused.erase(jobId);
    state->rows.assign(std::move(rows));
    state->pending = std::move(pending);
    notifyChange(state, false);
    log(LogLevel::info, "job.enqueue", "redownload", std::nullopt, jobId);
    log(LogLevel::info, "job.state", "queued", "queued", jobId);
    requestKick(state);
    return std::nullopt;
}

void JobQueue::startSubtitleRetry(Locked& state, const JobSummary& row, const CaptureJob& capture) {
    // The number tells one run from the next for the same job, so that a late result can be
    // matched to the run that is still registered.
    const std::uint64_t retry = ++state->lastSubtitleRetry;
    SubtitleRetry entry;
    entry.retry = retry;
    // The token is taken before the entry is moved into the map. Both share one stop state, so a
    // stop requested through the map entry reaches the worker.
    const std::stop_token token = entry.stop.get_token();
    state->subtitleRetries.insert_or_assign(row.jobId, std::move(entry));
    if (const auto index = state->rows.indexOf(row.jobId))
        state->rows.modify(*index, [](JobSummary& r) { r.message = std::string(QueueMessages::retryingSubtitles); });
    notifyChange(state, false);

    // The worker holds the queue weakly, so a long fetch does not keep it alive, and works on
    // copies of everything else. It listens to the retry's own token; the one passed in by
    // spawnWorker is unused.
    spawnWorker([weak = weak_from_this(), engine = engine_, capture, jobId = row.jobId, path = *row.path, retry,
                 token](std::stop_token) {
        bool succeeded = true;
        try {
            engine.retrySubtitles(capture, path, token);
        } catch (const std::exception&) {
            succeeded = false;
        }
        if (const auto alive = weak.lock()) alive->finishSubtitleRetry(jobId, path, capture, retry, succeeded);
    });
}

void JobQueue::finishSubtitleRetry(const std::string& jobId, const std::string& path, const CaptureJob& capture,
                                   std::uint64_t retry, bool succeeded) {
    struct ArchiveRecord {
        std::filesystem::path archive;
        CaptureJob entry;
        std::optional<std::filesystem::path> probe;
        std::int64_t minimumBytes = 0;
    };
    std::optional<ArchiveRecord> record;
    {
        auto state = lock();
        if (closing_) return;
        const auto entry = state->subtitleRetries.find(jobId);
        // If run 4 was invalidated and run 5 has started, the result of run 4 finds number 5 here
        // and is dropped, leaving the entry for run 5 in place.
        if (entry == state->subtitleRetries.end() || entry->second.retry != retry) return;
        state->subtitleRetries.erase(entry);
        const auto index = state->rows.indexOf(jobId);
        if (!index) return;
        const JobSummary row = state->rows.at(*index);
        // The row may have been reset or saved elsewhere during the fetch; the result applies only
        // to a done row with the same path.
        if (row.state != State::done || row.path != path) return;
        const std::optional<std::string> warning =
            capture.output ? subtitleWarning(*capture.output, path) : std::nullopt;
        const bool isFile = capture.kind == MediaKind::file;
        // An archive record is prepared only after a successful fetch with no warning left, and
        // only if there is a jobs file to place it beside. Media also needs a probe, while a plain
        // file needs none and passes with a minimum of 1 byte.
        if (succeeded && !warning && (isFile || state->probeURL) && state->persistURL) {
            const bool named = row.destination || row.categoryId || row.queueId;
            record = ArchiveRecord{
                MediaArchive::besideJobsFile(*state->persistURL).url,
                archiveCapture(capture, named ? std::optional<std::filesystem::path>(
                                                    std::filesystem::path(path).parent_path())
                                              : std::nullopt),
                isFile ? std::nullopt : state->probeURL, isFile ? 1 : state->minimumBytes};
        }
        // Replaces the "retrying" message with the remaining warning, or clears it when there is
        // none.
        state->rows.modify(*index, [&](JobSummary& changed) { changed.message = warning; });
        writePersistence(state);
        notifyChange(state, false);
    }
    if (!record) return;

    // The check may run ffprobe and the archive hashes the file: both with
    // the lock released; a failure is written only onto the row as it was.
    const FileCheck check =
        Completeness::inspect(path, record->probe, record->minimumBytes, FileCheckLimits::probeTimeoutSeconds);
    // An incomplete file is left out of the archive, and the row stays as it was written above.
    if (!check.complete) return;
    try {
        archiveRecords_.record(MediaArchive{record->archive, archiveCache_}, record->entry,
                               MediaArchive::measure(record->entry, path));
        return;
    } catch (const std::exception& error) {
        log(LogLevel::warn, "archive.recordFailed", redaction::redact(error.what()), std::nullopt, jobId);
    }
    auto state = lock();
    if (closing_ || state->subtitleRetries.contains(jobId)) return;
    const auto index = state->rows.indexOf(jobId);
    if (!index) return;
    const JobSummary row = state->rows.at(*index);
    // The message was cleared before the lock was released, so one found here was written by
    // something else since and is not overwritten. The state and path are checked again for the
    // same reason.
    if (row.state != State::done || row.path != path || row.message) return;
    state->rows.modify(*index,
                       [](JobSummary& changed) { changed.message = std::string(QueueMessages::subtitleArchiveFailed); });
    writePersistence(state);
    notifyChange(state, false);
}

}  // namespace tavro
