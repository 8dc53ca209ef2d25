#pragma once
// One job's media download, whatever its kind: the job is checked, its
// scratch folder worked out from the job alone (so a rerun finds what an
// earlier run left there) and created, its own bandwidth limiter registered
// for the queue's speed control, and the work handed to the path of its
// kind. Engine::downloadMedia is the entry, and downloadKeepingScratch the
// same steps for the engine's own entries; this header holds the rules they
// apply, for the paths and for tests.
//
// Scratch folders, under the engine's scratch root (<id> is the job's safe
// id, a fresh UUID for an id that is not a safe name):
//   any selection but a height limit        <id>/
//   a height limit of h, HLS or DASH        <id>/height-limit-<h>/
//   a height limit of h, a web page         <id>/height-limit-<h>/<digest of the source>/
// The paths never empty a scratch folder. It goes only once the download's
// files are where they go: Engine::downloadMedia removes it after success,
// and the entries Engine::download and Engine::downloadForQueue, which go on
// to export, stage and publish, remove it once all of that succeeded
// (downloadKeepingScratch). A failure, a cancellation or a kill anywhere
// before leaves it for the next run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/engine/engine.h"
#include "core/model/capture_job.h"
#include "core/util/url.h"

namespace tavro {

namespace MediaDownloadLimits {
inline constexpr std::int64_t minimumHeightLimit = 1;
inline constexpr std::int64_t maximumHeightLimit = 16384;
inline constexpr const char* heightLimitFolderPrefix = "height-limit-";
}  // namespace MediaDownloadLimits

namespace MediaDownloadMessages {
inline constexpr const char* needsSelection = "download requires selection";
inline constexpr const char* invalidHeightLimit = "invalid explicit height limit";
inline constexpr const char* noReportedHeight = "source has no reported video height";
inline constexpr const char* invalidSourceURL = "invalid source URL";
inline constexpr const char* invalidJobId = "invalid job id";
}  // namespace MediaDownloadMessages

namespace MediaDownload {

// The job's source URL once the job passes the checks made before anything
// is created: a selection (EngineError badManifest "download requires
// selection"); a height limit with a height of 1 to 16384 and no format id
// (badManifest "invalid explicit height limit"), and only for a kind that
// reports heights (unsupported "source has no reported video height" for
// progressive and plain files); a source URL whose scheme is exactly "http"
// or "https" (badManifest "invalid source URL").
Url checkedSourceURL(const CaptureJob& job);

// The job's scratch folder under the engine's scratch root for the safe id
// `safeId` (see the table above). Throws EngineError badManifest "invalid job
// id" for a folder outside the scratch root.
std::filesystem::path scratchFolder(const Engine& engine, const CaptureJob& job, const std::string& safeId);

// `job` with its id as the one safe name every folder and file of its run
// is named after. An id that is not a safe name stands for a fresh one at
// every use; pinned once, the scratch folder named after a run is the one
// it worked in.
CaptureJob withPinnedJobId(const CaptureJob& job);

// Engine::downloadMedia but for the scratch folder, which stays after
// success too, for the caller to remove (Engine::removeCompletedScratch)
// once everything it makes of the download is where it goes. `job` must
// carry a pinned id (withPinnedJobId) for the caller to find that folder.
// Throws what Engine::downloadMedia throws.
ProducedDownload downloadKeepingScratch(const Engine& engine, const CaptureJob& job,
                                        const std::filesystem::path& outputDirectory,
                                        std::optional<std::int64_t> maximumFileBytes,
                                        const ProgressCallback& onProgress, std::stop_token token);

}  // namespace MediaDownload
}  // namespace tavro
