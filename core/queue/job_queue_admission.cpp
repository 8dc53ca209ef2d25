// The job queue's admission: probing through the queue, duplicate matching,
// the admission of new downloads and the download-later admission.

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/model/destination_preflight.h"
#include "core/model/media_archive.h"
#include "core/model/media_output_options.h"
#include "core/queue/duplicate_matching.h"
#include "core/queue/job_listings.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_files.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/queue_workspace.h"
#include "core/util/crypto.h"
#include "core/util/url.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// How many times admission checks a folder again when the workspace moved
// it while the previous check ran.
constexpr int maxPreflightRounds = 3;

bool namesPlacement(const CaptureJob& capture) {
    return capture.destination || capture.categoryId || capture.queueId;
}

fs::path standardFolderOf(const fs::path& file) {
    std::error_code error;
    fs::path folder = fs::weakly_canonical(file.parent_path(), error);
    if (error) folder = file.parent_path().lexically_normal();
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    return folder;
}

// Whether every queued row has its capture in the start order: then a new
// row that starts last belongs at the end of the rows, where the start
// order puts it (queued rows without a capture there would come after it).
// Reads the start order, never the whole library.
bool everyQueuedRowIsPending(const QueueState& state) {
    if (state.rows.distinctIds() != state.rows.size()) return false;
    std::unordered_set<std::string_view> seen;
    std::size_t claimed = 0;
    for (const auto& capture : state.pending) {
        if (!seen.insert(capture.jobId).second) continue;
        const auto index = state.rows.indexOf(capture.jobId);
        if (index && state.rows.row(*index)->state() == JobSummary::State::queued) ++claimed;
    }
    return claimed == state.rows.countIn(JobSummary::State::queued);
}

}  // namespace

// --- Probing and duplicates

std::vector<Format> JobQueue::probe(const CaptureJob& capture, std::stop_token token) const {
    return engine_.probe(capture, std::move(token));
}

ProbeResult JobQueue::probeMedia(const CaptureJob& capture, std::stop_token token) const {
    return engine_.probeMedia(capture, std::move(token));
}

std::optional<JobSummary> JobQueue::activeDownload(const CaptureJob& capture) const {
    return monitor_.with([&](QueueState& state) { return tavro::activeDownload(state, capture); });
}

std::optional<JobSummary> JobQueue::retryableDownload(const CaptureJob& capture) const {
    return monitor_.with([&](QueueState& state) { return tavro::retryableDownload(state, capture); });
}

bool JobQueue::outputMatches(const CaptureJob& capture, const JobSummary& row) const {
    return monitor_.with([&](QueueState& state) { return tavro::outputMatches(state, capture, row); });
}

// --- Admission

std::optional<EngineError> JobQueue::enqueueDownload(const CaptureJob& capture) {
    auto state = lock();
    CaptureJob resolved;
    try {
        resolved = tavro::resolveWorkspaceIntent(*state, capture);
    } catch (const EngineError& error) {
        return error;
    } catch (const std::exception&) {
        return EngineError::badManifest(std::string(QueueMessages::invalidDestination));
    }
    return admit(state, resolved);
}

std::optional<EngineError> JobQueue::enqueueResolvedDownload(const CaptureJob& capture) {
    auto state = lock();
    return admit(state, capture);
}

std::optional<EngineError> JobQueue::preflightUnlocked(Locked& state, const fs::path& folder,
                                                       std::optional<std::int64_t> requiredBytes) const {
    const DestinationPreflightStatus status = state.unlocked([&] {
        return DestinationPreflight::inspectDestination(folder.string(), requiredBytes, engine_.destinationDetector(),
                                                        true);
    });
    if (status.isReady()) return std::nullopt;
    return EngineError::http(status.errorMessage().value_or(std::string(PreflightMessages::localUnavailable)));
}

std::optional<EngineError> JobQueue::admit(Locked& state, const CaptureJob& capture) {
    CaptureJob job = state->preferences.applying(capture);
    if (!job.speedPreset) job.speedPreset = SpeedPreset::useDefault;
    if (job.output) {
        try {
            validate(*job.output, job.kind);
        } catch (const EngineError& error) {
            return error;
        } catch (const std::exception&) {
            return EngineError::badManifest(std::string(QueueMessages::invalidOutput));
        }
    }
    job.jobId = sanitizedJobId(job.jobId);
    const auto duplicateId = [&] { return state->rows.indexOf(job.jobId).has_value(); };
    if (duplicateId()) return EngineError::badManifest(std::string(QueueMessages::duplicateJobId));

    // The folder's preflight and the archive's file checks (which may hash
    // large files) run with the lock released; the rows are checked again
    // after them, so the checks and the commit still form one step.
    const bool force = job.forceDownload.value_or(false);
    const std::optional<fs::path> archiveFile =
        state->persistURL ? std::optional<fs::path>(archiveFilePath(*state->persistURL)) : std::nullopt;
    fs::path folder;
    std::optional<EngineError> preflight;
    bool missingOriginal = false;
    std::optional<fs::path> verified;
    for (int round = 0;; ++round) {
        if (auto hidden = hiddenChosenFolder(state->workspaceDefinitions, state->outputDirectory, job.destination,
                                             job.categoryId))
            return hidden;
        // Whether the workspace moved the folder meanwhile shows on the
        // folder as chosen; resolving it again costs a walk of its path.
        const fs::path chosen =
            tavro::chosenFolder(state->workspaceDefinitions, state->outputDirectory, job.destination, job.categoryId);
        folder = tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory, job.destination,
                                        job.categoryId);
        const CaptureJob archived =
            archiveCapture(job, namesPlacement(job) ? std::optional<fs::path>(folder) : std::nullopt);
        preflight = preflightUnlocked(state, folder, job.expectedBytes);
        if (!preflight && archiveFile && !force) {
            state.unlocked([&] {
                const ArchiveTurn turn(archiveGate_);
                const MediaArchive archive{*archiveFile, archiveCache_};
                missingOriginal = archive.missingOriginal(archived, folder);
                if (!missingOriginal) verified = archive.verifiedOutput(archived);
            });
        }
        if (tavro::chosenFolder(state->workspaceDefinitions, state->outputDirectory, job.destination,
                                job.categoryId) == chosen)
            break;
        if (round + 1 == maxPreflightRounds)
            return EngineError::badManifest(std::string(QueueMessages::workspaceStale));
    }
    if (duplicateId()) return EngineError::badManifest(std::string(QueueMessages::duplicateJobId));
    if (preflight) return preflight;
    if (missingOriginal) return EngineError::previouslyDownloaded();

    if (verified && standardFolderOf(*verified).string() == folder.string()) {
        JobSummary row = JobSummary::make(job.jobId, job.pageTitle, JobSummary::State::done, job, category(job.kind));
        row.path = verified->string();
        row.message = std::string(QueueMessages::alreadySaved);
        row.sourceURL = job.source.url;
        row.pageURL = job.pageUrl;
        row.verified = true;
        row.admittedFolder = verified->parent_path().string();
        state->rows.append(state->rows.rowForEnd(row));
        writePersistence(state);
        notifyChange(state, false);
        return std::nullopt;
    }

    // Only saved rows can be such a duplicate, and most libraries hold none:
    // then no row is looked at.
    if (state->rows.countIn(JobSummary::State::waiting) + state->rows.countIn(JobSummary::State::scheduled) > 0) {
        for (const auto& stored : state->rows.list()) {
            if (!isHeld(stored->state())) continue;
            if (isSavedDuplicate(*state, job, stored->summary())) return EngineError::waitingToStart();
        }
    }

    if (job.kind == MediaKind::file) job.fileConnections = state->preferences.fileConnections;

    JobSummary row = JobSummary::make(job.jobId, job.pageTitle, JobSummary::State::queued, job, category(job.kind));
    row.sourceURL = job.source.url;
    row.pageURL = job.pageUrl;
    row.speedPreset = job.speedPreset;
    row.admittedFolder = folder.string();
    // The queued rows stand in start order, and the new one starts last: it
    // is added at the end unless a queued row without a capture there must
    // come after it; only then are the queued rows put in order again, which
    // reads every row.
    const JobRowPtr made = state->rows.rowForEnd(row);
    const bool appends = everyQueuedRowIsPending(*state);
    JobRowList rows = state->rows.list();
    rows.push_back(made);
    if (!appends) {
        PendingCaptures pending = state->pending;
        pending.push_back(job);
        rows = rowsInPendingOrder(rows, pending);
    }

    if (state->persistURL) {
        try {
            persistWaitingRows(state, rows);
        } catch (const JobsFileSaveError&) {
            return EngineError::http(std::string(QueueMessages::librarySaveFailed));
        }
    }
    state->downloadControlRevision = makeUuid();
    state->cancelled.erase(job.jobId);
    state->paused.erase(job.jobId);
    if (appends) {
        state->rows.append(made);
    } else {
        state->rows.assign(std::move(rows));
    }
    state->pending.push_back(job);
    notifyChange(state, true);

    std::map<std::string, std::string> extra{{"kind", std::string(rawValue(job.kind))}};
    if (const auto url = Url::parse(job.source.url); url && !url->lowercasedHost().empty())
        extra.emplace("host", url->lowercasedHost());
    log(LogLevel::info, "job.enqueue", "enqueued", std::nullopt, job.jobId, std::move(extra));
    log(LogLevel::info, "job.state", "queued", "queued", job.jobId);
    requestKick(state);
    return std::nullopt;
}

bool JobQueue::previouslyDownloaded(const CaptureJob& capture) const {
    auto state = monitor_.lock();
    return previouslyDownloaded(state, capture);
}

bool JobQueue::previouslyDownloaded(Locked& state, const CaptureJob& capture) const {
    if (capture.forceDownload.value_or(false) || !state->persistURL) return false;
    const CaptureJob job = state->preferences.applying(capture);
    const fs::path folder =
        tavro::effectiveFolder(state->workspaceDefinitions, state->outputDirectory, job.destination, job.categoryId);
    const CaptureJob archived = archiveCapture(job, namesPlacement(job) ? std::optional<fs::path>(folder) : std::nullopt);
    const fs::path archiveFile = archiveFilePath(*state->persistURL);
    return state.unlocked([&] {
        const ArchiveTurn turn(archiveGate_);
        return MediaArchive{archiveFile, archiveCache_}.missingOriginal(archived, folder);
    });
}

std::optional<std::int64_t> JobQueue::pastedFileSize(std::string_view text, std::stop_token token) const {
    const auto capture = CaptureJob::fromPastedURL(text);
    if (!capture || capture->kind != MediaKind::file) return std::nullopt;
    return engine_.fileSize(capture->source, false, std::move(token));
}

std::optional<std::int64_t> JobQueue::fileSizeForAdmission(const CaptureJob& capture, std::stop_token token) const {
    if (capture.kind != MediaKind::file || capture.expectedBytes) return capture.expectedBytes;
    if (capture.source.needsCredentialRefresh()) return std::nullopt;
    return engine_.fileSize(capture.source, capture.suggestedFilename.has_value(), std::move(token));
}

std::vector<OutboundMessage> JobQueue::handleDownloadLater(const CaptureJob& capture, IPCDownloadLimits limits) {
    // Its limits hold against a download admission that is still checking
    // a folder with the queue's lock released.
    const std::lock_guard admission(ipcAdmission_);
    auto state = lock();
    return handleDownloadLater(state, capture, limits);
}

std::vector<OutboundMessage> JobQueue::handleDownloadLater(Locked& state, const CaptureJob& capture,
                                                           IPCDownloadLimits limits) {
    // The id is made safe the way admission makes it: a saved row keeps it
    // for good, and it names the job's scratch folder.
    const std::string requested = sanitizedJobId(capture.jobId);
    const auto jobs = [&] { return OutboundMessage{OutboundMessage::Jobs{listRows(listingPicture(*state), false)}}; };
    // A refusal shows the rows as they were when the request came.
    const OutboundMessage before = jobs();
    const auto refusal = [&](std::string_view code, std::string_view message) {
        return std::vector<OutboundMessage>{
            OutboundMessage{OutboundMessage::Error{requested, std::string(code), std::string(message)}}, before};
    };
    CaptureJob resolved;
    try {
        resolved = tavro::resolveWorkspaceIntent(*state, capture);
    } catch (const EngineError& error) {
        return refusal(error.code(), error.message());
    } catch (const std::exception&) {
        return refusal("badManifest", QueueMessages::invalidDestination);
    }
    resolved.jobId = requested;
    if (const auto same = state->rows.find(requested)) {
        if (isHeld(same->state) && servesSameMedia(*state, resolved, *same)) return {before};
        return refusal("duplicateJobId", QueueMessages::idInUse);
    }
    std::int64_t unfinished = 0;
    for (const auto& stored : state->rows.list()) {
        if (!isUnfinished(stored->state())) continue;
        const JobSummary row = stored->summary();
        ++unfinished;
        if (servesSameMedia(*state, resolved, row)) {
            return isHeld(row.state) ? refusal("alreadySaved", QueueMessages::savedAlready)
                                     : refusal("alreadyActive", QueueMessages::activeAlready);
        }
    }
    if (unfinished >= limits.maxUnfinishedJobs) return refusal("queueFull", QueueMessages::tooManyUnfinished);
    if (static_cast<std::int64_t>(state->rows.size()) >= limits.maxTrackedJobs)
        return refusal("queueFull", QueueMessages::libraryFull);
    if (auto error = enqueueWaiting(state, resolved)) return refusal(error->code(), error->message());
    return {jobs()};
}

bool JobQueue::ipcMediaMatches(const CaptureJob& capture, const JobSummary& row) const {
    return monitor_.with([&](QueueState& state) { return servesSameMedia(state, capture, row); });
}

}  // namespace tavro
