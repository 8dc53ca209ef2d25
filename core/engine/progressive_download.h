#pragma once
// A progressive source: one media file served whole at the source's URL,
// fetched over one resumable connection into the job's scratch folder (the
// body "body.<extension>" with its resume checkpoint, then the note of the
// finished body, beside it), then moved into the output folder under a free
// name from the page title, the job id and the selected height, never over
// an existing file. The scratch folder stays for whoever ran the download
// to remove once the file is where it goes: a run after a failure or a kill
// continues the body, or takes a finished one that was not moved, as it is.
// The body's digest is computed while it is written and comes back with the
// file, so no one reads the file once more for it.

#include <filesystem>
#include <stop_token>

#include "core/engine/engine.h"
#include "core/fetch/file_downloader.h"
#include "core/http/bandwidth_limiter.h"
#include "core/model/capture_job.h"
#include "core/util/url.h"

namespace tavro {

namespace ProgressiveDownloadNames {
inline constexpr const char* fallbackExtension = "mp4";
inline constexpr const char* bodyStem = "body";
}  // namespace ProgressiveDownloadNames

// Returns the finished file in `outputDirectory`, with its digest when the
// download could follow it (file_downloader.h). The extension is the one
// of `sourceURL`'s path when safe (output_naming.h), else "mp4". Throws
// EngineError cancelled, the file downloader's errors (EngineError expired
// for 401/403, http for other statuses, both in words, and transport sentences,
// badManifest "invalid source URL"), the publication's EngineError http when
// the file cannot be moved, and file errors.
DownloadedFile downloadProgressive(const Engine& engine, const CaptureJob& job, const Url& sourceURL,
                                   const std::filesystem::path& scratch, const std::filesystem::path& outputDirectory,
                                   const ProgressCallback& onProgress, BandwidthLimiter& limiter,
                                   std::stop_token token);

}  // namespace tavro
