#pragma once
// A download that goes through a private staging folder and is published
// from there into its destination: the destination folder sees only finished
// files, under the wanted name, numbered or refused when the name is taken,
// never replacing anything.
//
// Where the staging folder lies decides how the files reach the destination:
//   local destination            <folder>/.tavro-<UUID>, so publication is a
//                                rename on one volume
//   network share, synced folder <scratch root>/.publish-<safe id>-<UUID> on
//                                the local disk; publication copies through
//                                hidden part files, synchronised before they
//                                take their names
// The staging folder is made fresh for every call (mode 0700), held while
// the call runs (held_temporary.h) and removed with whatever it still holds
// however the call ends; one that a kill left behind is removed at the next
// start (the sweep of the download folder, or of the scratch root).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/produced_download.h"
#include "core/media/output_publication.h"
#include "core/model/capture_job.h"
#include "core/model/download_destination.h"
#include "core/platform/destination_storage.h"
#include "core/platform/held_temporary.h"

namespace tavro {

namespace StagingNames {
inline constexpr std::string_view scratchPrefix = ".publish-";
inline constexpr std::string_view thumbnailSuffix = "jpg";
}  // namespace StagingNames

namespace StagingMessages {
// Followed by the system's description of the error.
inline constexpr std::string_view prepareFolder =
    "Could not prepare the download folder. Check its permissions and free space. ";
}  // namespace StagingMessages

namespace DestinationStaging {

// A new staging folder for a download into `folder`, made and held
// (held_temporary.h) until the object goes. Throws
// std::filesystem::filesystem_error.
HeldTemporary makeStagingFolder(const Engine& engine, const CaptureJob& job, const std::filesystem::path& folder,
                                const DestinationStorageKind& storageKind);

// The files in `stagingFolder` that belong to `media`: regular files named
// after its stem, a dot and a suffix, other than the media itself, sorted by
// suffix (equal suffixes in listing order). Throws the file system's errors.
std::vector<OutputPublication::Sidecar> sideFiles(const std::filesystem::path& stagingFolder,
                                                  const std::filesystem::path& media);

// The side-file suffixes the job leads one to expect ("jpg" for a video's
// thumbnail, "<language>.<srt|vtt>" for a subtitle) that were not produced,
// in that order; publication keeps clear of names where such files lie.
std::vector<std::string> missingSuffixes(const CaptureJob& job, const ProducedDownload& staged,
                                         const std::vector<OutputPublication::Sidecar>& sideFiles);

// Downloads `job` into a staging folder and publishes the media file and its
// side files into `folder` under the destination's file name (else the media
// file's stem) and collision policy. The job's scratch folder stays, after
// success too, for the caller to remove once the files are published: a
// publication that fails (or a kill before it) leaves what the download
// fetched for the next run. Files published onto a network share or
// into a synced folder are marked again there; on a share that keeps no
// extended attributes the published file stays unmarked and one warn event
// is logged. Returns the published files, each with the identity it has in
// the destination. Throws EngineError http with the folder's sentence, the
// download's, export's and publication's errors, the marking failure (after
// removing what was published), file-system errors of the scratch root and
// of listing the staging folder, and CancellationError.
ProducedDownload downloadWithDestination(const Engine& engine, const CaptureJob& job,
                                         const DownloadDestination& destination,
                                         const std::filesystem::path& folder,
                                         const DestinationStorageKind& storageKind,
                                         std::optional<std::int64_t> maximumFileBytes,
                                         const ProgressCallback& onProgress, std::stop_token token);

}  // namespace DestinationStaging
}  // namespace tavro
