#pragma once
// One job's media download, whatever its kind: the job is checked, its
// scratch folder worked out from the job alone (so a rerun finds what an
// earlier run left there) and created, its own bandwidth limiter registered
// for the queue's speed control, and the work handed to the path of its
// kind. Engine::downloadMedia is the entry; this header holds the rules it
// applies, for the paths and for tests.
//
// Scratch folders, under the engine's scratch root (<id> is the job's safe
// id, a fresh UUID for an id that is not a safe name):
//   any selection but a height limit        <id>/
//   a height limit of h, HLS or DASH        <id>/height-limit-<h>/
//   a height limit of h, a web page         <id>/height-limit-<h>/<digest of the source>/
// Nothing here ever empties a scratch folder: the paths remove it after
// success; a failure or cancellation leaves it for the next run.

#include <cstdint>
#include <filesystem>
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

}  // namespace MediaDownload
}  // namespace tavro
