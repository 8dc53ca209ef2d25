/*
 * Judges saved rows and captures by running the rules that throw for new work and turning the
 * outcome into a yes or no or an optional error. Two file-local predicates feed the checks of
 * saved destinations and captures, and the job id test also stands in front of scratch removal, so
 * a failing id is turned away before a folder is built from it. The other functions derive a new
 * capture or row list and leave their inputs unchanged. Rebuilding a capture is the one that
 * throws its own error instead of returning it.
 */
#include "core/queue/queue_row_helpers.h"

#include <system_error>

#include "core/engine/failed_output_cleanup.h"
#include "core/model/download_destination_rules.h"
#include "core/model/job_kind_guess.h"
#include "core/protocol/message_codec.h"
#include "core/util/json_fields.h"
#include "core/util/url.h"

namespace tavro {
namespace {

// Only an EngineError means an invalid folder; another exception, such as a failed allocation,
// passes on to the caller.
bool validFolder(std::string_view folder) {
    try {
        validateFolder(folder);
        return true;
    } catch (const EngineError&) {
        return false;
    }
}

// The leading dot is refused here, apart from the component check. resolveWorkspaceIntent applies
// the same pair of tests to new downloads, so a change to one belongs in both.
bool validFilename(std::string_view name) {
    return !name.starts_with('.') && validComponent(name, DestinationLimits::maxComponentBytes);
}

}  // namespace

bool isSafeJobId(std::string_view jobId) { return sanitizedJobId(jobId) == jobId; }

CaptureJob archiveCapture(const CaptureJob& capture, const std::optional<std::filesystem::path>& folder) {
    if (!folder) return capture;
    CaptureJob pinned = capture;
    // Starts from a fresh destination and copies the fields to keep, so a field added to
    // DownloadDestination must be copied here too or pinning would drop it.
    DownloadDestination destination;
    destination.folder = folder->string();
    if (capture.destination) {
        destination.filename = capture.destination->filename;
        destination.collision = capture.destination->collision;
    }
    pinned.destination = std::move(destination);
    return pinned;
}

std::optional<EngineError> validateRestoredDestination(const JobSummary& row) {
    bool valid = true;
    if (row.destination) {
        if (row.destination->folder && !validFolder(*row.destination->folder)) valid = false;
        if (row.destination->filename && !validFilename(*row.destination->filename)) valid = false;
    }
    // Checked outside the destination block because a row without a destination can still carry an
    // admitted folder. Absent values pass.
    if (row.admittedFolder && !validFolder(*row.admittedFolder)) valid = false;
    if (valid) return std::nullopt;
    return EngineError::badManifest(std::string(QueueRowMessages::invalidSavedDestination));
}

std::optional<EngineError> validateWaitingCapture(const CaptureJob& capture) {
    const auto invalid = [] { return EngineError::badManifest(std::string(QueueRowMessages::invalidSavedCapture)); };
    if (!isSafeJobId(capture.jobId)) return invalid();
    try {
        // A throwaway JSON copy: the fields added and erased below serve the decoder alone and
        // leave the capture as it was.
        Json object = capture;
        if (!object.is_object()) return invalid();
        object["type"] = "downloadLater";
        // The suggested name is checked by its own rule, then erased so that the decoder does not
        // judge it.
        validateSuggestedFilename(capture);
        object.erase("suggestedFilename");
        // Captures naming a destination, queue or category are presented as a version 2 workspace
        // request with a filler request id; the others go to the decoder without these fields.
        if (capture.destination || capture.queueId || capture.categoryId) {
            object["protocolVersion"] = 2;
            object["requestId"] = "local";
            object["desktopWorkspace"] = true;
            if (capture.destination) {
                if (capture.destination->folder) validateFolder(*capture.destination->folder);
                if (capture.destination->filename && !validFilename(*capture.destination->filename))
                    return invalid();
            }
        }
        if (auto source = object.find("source"); source != object.end() && source->is_object())
            source->erase("credentialRefreshRequired");
        // The decoded message is discarded; what counts is whether decoding throws.
        MessageCodec::decodeInbound(object.dump());
        return std::nullopt;
    } catch (const std::exception&) {
        return invalid();
    }
}

// With rows A queued, X running, B and C queued, and pending C then A, the queued positions are 0,
// 2, 3 and the order becomes 3, 0, 2, giving C, X, A, B.
JobRowList rowsInPendingOrder(const JobRowList& rows, const PendingCaptures& pending) {
    std::vector<std::size_t> queued;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->state() == JobSummary::State::queued) queued.push_back(i);

    // Each queued row is claimed once, so captures with a repeated id take successive rows and
    // none is duplicated or lost. A capture that matches no queued row is skipped.
    std::vector<bool> claimed(queued.size(), false);
    std::vector<std::size_t> ordered;
    ordered.reserve(queued.size());
    for (const auto& capture : pending) {
        for (std::size_t k = 0; k < queued.size(); ++k) {
            if (claimed[k] || rows[queued[k]]->jobId() != capture.jobId) continue;
            claimed[k] = true;
            ordered.push_back(queued[k]);
            break;
        }
    }
    for (std::size_t k = 0; k < queued.size(); ++k)
        if (!claimed[k]) ordered.push_back(queued[k]);

    // Reads come from `rows` and writes go to the copy, since a position may be overwritten before
    // its old row is placed elsewhere.
    JobRowList result = rows;
    for (std::size_t k = 0; k < queued.size(); ++k)
        if (queued[k] != ordered[k]) result.set(queued[k], rows[ordered[k]]);
    return result;
}

CaptureJob rebuiltCapture(const JobSummary& row) {
    // The source link steps in only when the page link is absent or empty. A page link with
    // another scheme, such as ftp, is refused even if the source link is https.
    const std::string link = row.pageURL && !row.pageURL->empty() ? *row.pageURL : row.sourceURL.value_or("");
    const auto retryLink = Url::parse(link);
    if (!retryLink || (retryLink->lowercasedScheme() != "http" && retryLink->lowercasedScheme() != "https"))
        throw EngineError::badManifest("no URL to retry");
    const std::string absolute = retryLink->toString();
    const MediaKind kind = JobKindGuess::retryKind(row.category, row.pageURL, row.sourceURL);

    std::optional<std::string> pageLink;
    if (row.pageURL) {
        if (const auto page = Url::parse(*row.pageURL); page && JobKindGuess::kind(*page) == MediaKind::page)
            pageLink = page->toString();
    }
    std::string sourceURL;
    std::string pageURL;
    // For a page download with a recognised page link, both addresses become that link and the
    // row's stored source link is not used. Otherwise the stored links are kept, with the retry
    // link filling in for an absent one.
    if (kind == MediaKind::page && pageLink) {
        sourceURL = pageURL = *pageLink;
    } else if (kind == MediaKind::page) {
        sourceURL = row.sourceURL.value_or(absolute);
        pageURL = row.pageURL.value_or(absolute);
    } else {
        sourceURL = row.sourceURL.value_or(absolute);
        pageURL = pageLink.value_or(row.pageURL.value_or(absolute));
    }

    CaptureJob capture;
    capture.version = 1;
    // Keeping the row's id lets rowsInPendingOrder match the capture to its row.
    capture.jobId = row.jobId;
    capture.kind = kind;
    capture.pageUrl = pageURL;
    capture.pageTitle = row.title;
    capture.source.url = sourceURL;
    capture.source.referrer = pageURL;
    capture.selection = Selection{Selection::Mode::best, std::nullopt, std::nullopt};
    capture.speedPreset = row.speedPreset;
    return capture;
}

void removeBadOutput(const JobSummary& row, const std::filesystem::path& root) {
    if (!row.failedOutputs) return;
    FailedOutputCleanup::remove(*row.failedOutputs, root);
}

void removeScratch(const Engine& engine, std::string_view jobId) {
    if (!isSafeJobId(jobId)) return;
    // Selects the overload of remove_all that reports filesystem errors through the code instead
    // of throwing them.
    std::error_code ignored;
    std::filesystem::remove_all(engine.scratchFolder(jobId), ignored);
}

}  // namespace tavro
