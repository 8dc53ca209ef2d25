#pragma once
// Whether a new capture duplicates a row the queue already holds: one still
// active, one that failed and may be downloaded again, or one saved for
// later. The callers decide what a duplicate means; these only answer.

#include <optional>

#include "core/model/capture_job.h"
#include "core/model/job_summary.h"
#include "core/queue/queue_state.h"

namespace tavro {

// The capture asks for the same output, in the same place, as the row: the
// same effective folder (the row's admitted folder when it has one), file
// name, collision policy, existing queue and category, and the same output
// choices with the current preferences applied to both.
bool outputMatches(const QueueState& state, const CaptureJob& capture, const JobSummary& row);

// The first unfinished row (held rows included) with the same output and the
// same media.
std::optional<JobSummary> activeDownload(const QueueState& state, const CaptureJob& capture);

// Whether the row failed, was saved with a bad file or was saved without its
// subtitles (JobSummary::needsRetry or needsSubtitleRetry), read from the
// packed row: the only rows a search for a retry needs to unpack.
bool mayNeedRetry(const JobRow& stored);

// The first row that is not held and may be downloaded again for this
// capture: failed, saved with a bad file, or saved without its subtitles.
std::optional<JobSummary> retryableDownload(const QueueState& state, const CaptureJob& capture);

// Admission's test of a saved or scheduled row: the same output and, for a
// plain file, the same link (unless the saved one lost its credentials); for
// media, the same library key of the link, or of the page when it names one
// video.
bool isSavedDuplicate(const QueueState& state, const CaptureJob& capture, const JobSummary& row);

// The media match of a capture against a row that the download-later
// admission uses: the same output and, for a plain file, the same saved
// link; for media, a library key of the row that is the capture's link's or
// its page's unique-video key.
bool servesSameMedia(const QueueState& state, const CaptureJob& capture, const JobSummary& row);

}  // namespace tavro
