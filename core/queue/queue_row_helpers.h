#pragma once
// Small rules the queue's admission, saved-row, restart, clean-up and
// reordering paths share, so each exists once: the folder a capture is
// archived under, whether a saved destination or a saved capture is still
// acceptable, how queued rows follow the start order, and how a failed
// row's outputs and a job's scratch folder are removed. None of them touches
// the queue's state.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/engine.h"
#include "core/model/capture_job.h"
#include "core/model/engine_error.h"
#include "core/model/job_summary.h"
#include "core/queue/job_row_list.h"
#include "core/queue/queue_state.h"

namespace tavro {

namespace QueueRowMessages {
inline constexpr std::string_view invalidSavedDestination =
    "The saved destination is invalid. Check this download's folder and filename.";
inline constexpr std::string_view invalidSavedCapture =
    "Saved download details are invalid. Cancel this item and paste the link again.";
}  // namespace QueueRowMessages

// The job id names the job's scratch folder and its per-job limiter, so it
// must be a safe name as it stands: one the engine would not replace with a
// fresh random identifier (and so a fresh folder) on every attempt. New work
// is made safe at its entry (`sanitizedJobId`); a row already stored under
// an id that is not safe is refused wherever it would run again, with
// `QueueMessages::unsafeJobId`.
bool isSafeJobId(std::string_view jobId);

// The capture as the archive keys it: without a folder unchanged; with one,
// its destination names that folder (keeping its file name and collision
// policy, keepBoth when it had no destination). Callers pass a folder only
// for jobs that name a destination, a category or a queue, so jobs saved
// into the default folder keep a destination-free identity.
CaptureJob archiveCapture(const CaptureJob& capture, const std::optional<std::filesystem::path>& folder);

// A saved row's destination folder, file name and admitted folder still
// pass the destination rules; else EngineError badManifest with one fixed
// sentence, whatever failed.
std::optional<EngineError> validateRestoredDestination(const JobSummary& row);

// A saved-for-later capture must still be a request the local protocol
// itself would accept as "downloadLater" (the protocol's own decoder runs on
// it); else EngineError badManifest with one fixed sentence. A source that
// lost its credentials still passes: that is reported apart.
std::optional<EngineError> validateWaitingCapture(const CaptureJob& capture);

// The rows with the queued ones, in the positions queued rows hold,
// following the order of their captures in `pending`; queued rows without a
// pending capture come after the others in their order. Rows in other
// states keep their positions.
JobRowList rowsInPendingOrder(const JobRowList& rows, const PendingCaptures& pending);

// A capture for downloading a row again that kept none: its page link, else
// its source link, which must be http or https (else EngineError
// badManifest "no URL to retry"); the kind the row's category and links
// suggest; the best quality, the row's title and speed preset, and no
// credentials.
CaptureJob rebuiltCapture(const JobSummary& row);

// Removes each of the row's failed outputs that is still the same regular
// file inside `root` (the confined clean-up); reports nothing.
void removeBadOutput(const JobSummary& row, const std::filesystem::path& root);

// Removes the job's scratch folder (the scratch root joined with the job's
// safe id) with everything in it. Nothing is followed out of it, and
// failures, a missing folder included, are ignored. An id that is not a safe
// name has no folder of its own (its safe form is a fresh identifier), so
// nothing is removed for it.
void removeScratch(const Engine& engine, std::string_view jobId);

}  // namespace tavro
