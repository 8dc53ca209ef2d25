#pragma once
// A job whose source is a DASH manifest: the manifest is fetched and read,
// planned for the selection, representations addressed by SegmentBase are
// resolved from their segment indexes (only when the plan has such a
// placeholder; one index cache and request count for both tracks), and plan
// realisation fetches, decrypts and joins. The scratch folder stays for
// whoever ran the download to remove.

#include <filesystem>
#include <stop_token>

#include "core/engine/engine.h"
#include "core/http/bandwidth_limiter.h"
#include "core/model/capture_job.h"
#include "core/model/segment_plan.h"

namespace tavro {

// Returns the joined file in `outputDirectory`. Throws the manifest fetch's
// errors (engine_requests.h), the reader's, planner's and index resolver's
// EngineError, and plan realisation's errors.
std::filesystem::path downloadDASH(const Engine& engine, const CaptureJob& job, const std::filesystem::path& scratch,
                                   const std::filesystem::path& outputDirectory, const ProgressCallback& onProgress,
                                   BandwidthLimiter& limiter, std::stop_token token);

// True when the plan's video or audio track holds a SegmentBase placeholder
// (a byte range of length 0); the init and subtitle lists are not looked at.
bool hasSegmentBasePlaceholder(const SegmentPlan& plan);

}  // namespace tavro
