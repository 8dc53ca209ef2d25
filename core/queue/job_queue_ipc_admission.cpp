// The admission of a download that arrives over the local protocol: the
// same page is often sent twice, an identifier may be taken, a matching
// download may be paused, saved or failed, and the queue must not grow
// without bound. Every "download" request, whichever entry it came
// through, is decided here.

#include "core/engine/output_naming.h"
#include "core/protocol/ipc_inbound_schema.h"
#include "core/protocol/ipc_schema_error.h"
#include "core/queue/control_messages.h"
#include "core/queue/duplicate_matching.h"
#include "core/queue/job_listings.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_workspace.h"

namespace tavro {
namespace {

using State = JobSummary::State;
using Disposition = DownloadReceipt::Disposition;

bool isFinished(State state) { return state == State::done || state == State::error; }

// A retry serves it: failed, saved with a bad file, or saved without the
// subtitles that were asked for.
bool needsRetry(const JobSummary& row) { return row.needsRetry() || row.needsSubtitleRetry(); }

bool validJobIdentifier(std::string_view jobId) {
    try {
        IPCInboundSchema::jobIdentifier(jobId, "jobId");
        return true;
    } catch (const IPCSchemaError&) {
        return false;
    }
}

}  // namespace

std::vector<OutboundMessage> JobQueue::handleDownload(const CaptureJob& capture, IPCDownloadLimits limits,
                                                      bool includeReceipt, std::stop_token token) {
    limits = IPCDownloadLimits(limits.maxTrackedJobs, limits.maxUnfinishedJobs);
    CaptureJob request = capture;
    CaptureJob resolved;
    // The size is asked with no lock held: the request may wait on a slow
    // server while every other request goes on.
    if (needsSizeForAdmission(request, resolved)) request.expectedBytes = fileSizeForAdmission(resolved, token);

    const std::lock_guard admission(ipcAdmission_);
    auto state = lock();
    return admitDownload(state, request, limits, includeReceipt);
}

bool JobQueue::needsSizeForAdmission(const CaptureJob& capture, CaptureJob& resolved) {
    if (capture.kind != MediaKind::file || capture.expectedBytes) return false;
    auto state = lock();
    try {
        resolved = tavro::resolveWorkspaceIntent(*state, capture);
    } catch (const std::exception&) {
        return false;
    }
    if (previouslyDownloaded(state, resolved)) return false;
    for (const auto& stored : state->rows.list()) {
        if (!isUnfinished(stored->state())) continue;
        const JobSummary row = stored->summary();
        if (row.jobId == capture.jobId || servesSameMedia(*state, resolved, row)) return false;
    }
    return true;
}

std::vector<OutboundMessage> JobQueue::admitDownload(Locked& state, const CaptureJob& capture,
                                                     IPCDownloadLimits limits, bool includeReceipt) {
    const std::string requested = sanitizedJobId(capture.jobId);
    // The rows as they were when the request came, listed only for a refusal.
    const ListingPicture atStart = listingPicture(*state);

    const auto errorThen = [&](const std::string& jobId, std::string code, std::string message,
                               std::vector<JobSummary> rows) {
        return std::vector<OutboundMessage>{
            OutboundMessage{OutboundMessage::Error{jobId, std::move(code), std::move(message)}},
            OutboundMessage{OutboundMessage::Jobs{std::move(rows)}}};
    };
    const auto refuse = [&](std::string code, std::string_view message) {
        return errorThen(requested, std::move(code), std::string(message), listRows(atStart, false));
    };

    const auto accepted = [&](const std::string& jobId, Disposition disposition) -> std::vector<OutboundMessage> {
        std::vector<JobSummary> rows = listRows(listingPicture(*state), false);
        if (!includeReceipt) return {OutboundMessage{OutboundMessage::Jobs{std::move(rows)}}};
        const auto listed = std::find_if(rows.begin(), rows.end(), [&](const JobSummary& r) { return r.jobId == jobId; });
        if (!validJobIdentifier(jobId) || listed == rows.end())
            return {OutboundMessage{OutboundMessage::Jobs{std::move(rows)}}};
        if (disposition == Disposition::resumed && listed->state == State::error) {
            // The stored row, not its listed copy: a redacted capture has no
            // credentials left to tell a needed login from a missing one.
            const auto stored = state->rows.find(jobId);
            const bool needsLogin = stored && stored->capture && stored->capture->source.needsCredentialRefresh() &&
                                    !stored->capture->source.hasTransferCredentials();
            std::string message = listed->message.value_or(std::string(ControlMessages::couldNotResume));
            return errorThen(requested, needsLogin ? "loginRequired" : "resumeFailed", std::move(message),
                             std::move(rows));
        }
        const DownloadReceipt receipt{requested, jobId, disposition, listed->state};
        return {OutboundMessage{OutboundMessage::DownloadResult{receipt, std::move(rows)}}};
    };

    CaptureJob resolved;
    try {
        resolved = tavro::resolveWorkspaceIntent(*state, capture);
    } catch (const EngineError& error) {
        return refuse(error.code(), error.message());
    } catch (const std::exception&) {
        return refuse("badManifest", QueueMessages::invalidDestination);
    }

    const auto unfinishedCount = [&] {
        std::int64_t count = 0;
        for (const auto& row : state->rows.list())
            if (isUnfinished(row->state())) ++count;
        return count;
    };
    const auto matches = [&](const JobSummary& row) { return servesSameMedia(*state, resolved, row); };

    // An unfinished row already serves the request.
    const auto serveActive = [&](const JobSummary& row) -> std::vector<OutboundMessage> {
        if (isHeld(row.state)) return refuse("waitingToStart", EngineError::waitingToStart().message());
        if (row.state == State::paused) {
            resume(state, row.jobId);
            return accepted(row.jobId, Disposition::resumed);
        }
        return accepted(row.jobId, Disposition::reused);
    };

    // A failed or incomplete row is started again. A retry makes a finished
    // row unfinished, so it must fit under that limit like a new row would.
    const auto retry = [&](const JobSummary& row) -> std::vector<OutboundMessage> {
        if (unfinishedCount() >= limits.maxUnfinishedJobs) return refuse("queueFull", QueueMessages::tooManyUnfinished);
        if (previouslyDownloaded(state, resolved))
            return refuse("previouslyDownloaded", EngineError::previouslyDownloaded().message());
        if (const auto error = redownload(state, row.jobId, resolved)) {
            return errorThen(includeReceipt ? requested : row.jobId, error->code(), error->message(),
                             listRows(listingPicture(*state), false));
        }
        return accepted(row.jobId, Disposition::retried);
    };

    if (const auto found = state->rows.find(requested)) {
        const JobSummary same = *found;
        if (isUnfinished(same.state) && matches(same)) return serveActive(same);
        if (needsRetry(same) && matches(same)) return retry(same);
        // The same media under its own identifier, already finished and
        // whole: nothing to do, and nothing "different" about it.
        if (isFinished(same.state) && matches(same)) return refuse("alreadyDownloaded", ControlMessages::alreadyDownloaded);
        return refuse("duplicateJobId", ControlMessages::differentDownloadUsesId);
    }
    for (const auto& stored : state->rows.list()) {
        if (!isUnfinished(stored->state())) continue;
        const JobSummary row = stored->summary();
        if (matches(row)) return serveActive(row);
    }
    for (const auto& stored : state->rows.list()) {
        // Finished rows are most of a library; only those that need a retry
        // are unpacked.
        if (!mayNeedRetry(*stored)) continue;
        const JobSummary row = stored->summary();
        if (needsRetry(row) && matches(row)) return retry(row);
    }
    if (unfinishedCount() >= limits.maxUnfinishedJobs) return refuse("queueFull", QueueMessages::tooManyUnfinished);
    if (static_cast<std::int64_t>(state->rows.size()) >= limits.maxTrackedJobs)
        return refuse("queueFull", QueueMessages::libraryFull);

    if (const auto error = admit(state, resolved))
        return errorThen(requested, error->code(), error->message(), listRows(listingPicture(*state), false));
    return accepted(requested, Disposition::newJob);
}

}  // namespace tavro
