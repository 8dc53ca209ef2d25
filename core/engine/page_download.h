#pragma once
// A web page (kinds smooth, hds and page): the page extractor downloads into
// the job's scratch folder under the stem "page", at the job limiter's rate;
// the media file, the requested subtitle file (when the tool wrote one that
// is not empty) and the tool's thumbnail are then moved into the output
// folder under a free name from the page title, the job id and the selected
// height. The scratch folder stays for whoever ran the download to remove
// once the files are where they go (after the thumbnail is copied from it);
// a failure or cancellation keeps the tool's files for the next run.

#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/engine/engine.h"
#include "core/engine/produced_download.h"
#include "core/http/bandwidth_limiter.h"
#include "core/model/capture_job.h"

namespace tavro {

namespace PageDownloadNames {
inline constexpr const char* fallbackExtension = "mp4";
}  // namespace PageDownloadNames

// The subtitle file the extractor writes for the job's output choice:
// "page.<language>.<srt|vtt>" in `folder`; none without both a language and
// a format, or for a language that is not a subtitle code.
std::optional<std::filesystem::path> pageSubtitleFile(const CaptureJob& job, const std::filesystem::path& folder);

// Returns the published media with its subtitle sidecar and thumbnail.
// Throws the extractor's errors, EngineError cancelled when the download was
// cancelled as the tool finished, the publication's EngineError http, and
// file errors.
ProducedDownload downloadPage(const Engine& engine, const CaptureJob& job, const std::filesystem::path& scratch,
                              const std::filesystem::path& outputDirectory, const ProgressCallback& onProgress,
                              BandwidthLimiter& limiter, std::stop_token token);

}  // namespace tavro
