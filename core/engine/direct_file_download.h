#pragma once
// A plain file (kind `file`): one body fetched by the file downloader into
// the job's scratch folder, over one resumable connection or up to 8 ranged
// ones, then moved into the output folder: under the browser's suggested
// name as it stands (refused when taken, never replaced), or else under a
// free name from the page title and the job id. The scratch folder stays
// for whoever ran the download to remove once the file is where it goes; a
// failure keeps the body with its checkpoint (or, once it is whole, its
// note) for the next run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "core/engine/engine.h"
#include "core/engine/produced_download.h"
#include "core/http/bandwidth_limiter.h"
#include "core/model/capture_job.h"
#include "core/util/url.h"

namespace tavro {

namespace DirectFileNames {
inline constexpr const char* fallbackExtension = "bin";
inline constexpr const char* bodyStem = "body";
}  // namespace DirectFileNames

// The file downloader's settings for a job: a browser-routed transfer when
// the job carries a suggested name, and a web page refused unless that name
// itself is one (.html, .htm, .xhtml in any case).
struct DirectFileRouting {
    bool routedFile = false;
    bool rejectUnexpectedHTML = false;
    bool operator==(const DirectFileRouting&) const = default;
};
DirectFileRouting directFileRouting(const CaptureJob& job);

// Returns the published file with its identity, and its digest when it came
// over one connection (file_downloader.h). A given `maximumFileBytes`
// keeps the download to one connection and ends it once the file proves
// larger. Throws EngineError badManifest "A
// browser filename must be a safe file name without a folder." for a
// suggested name that is not one plain name, the file downloader's errors,
// the publication's EngineError http when the name is taken or the move
// fails, and file errors.
ProducedDownload downloadDirectFile(const Engine& engine, const CaptureJob& job, const Url& sourceURL,
                                    const std::filesystem::path& scratch, const std::filesystem::path& outputDirectory,
                                    std::optional<std::int64_t> maximumFileBytes, const ProgressCallback& onProgress,
                                    BandwidthLimiter& limiter, std::stop_token token);

}  // namespace tavro
