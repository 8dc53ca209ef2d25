#pragma once
// Small rules for the files around a finished download: where a media
// file's thumbnail goes, taking over the page extractor's thumbnail, and
// reading the identities of produced files again once they are in place.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/media/output_publication.h"
#include "core/model/download_destination.h"
#include "core/model/produced_output.h"
#include "core/platform/destination_storage.h"

namespace tavro::OutputFiles {

// The media file's path with the extension "jpg" (same folder, same stem).
std::filesystem::path thumbnailPath(const std::filesystem::path& media);

// Copies the extractor's "page.jpg" (else "page.webp", under the ".jpg" name
// without conversion) from `folder` to the media file's thumbnail path. The
// copy is written into a held temporary (".tavro-thumb-<UUID>.jpg") and put
// in place without replacing anything. Nothing when there is no source, the source is the target, the
// target exists, or the copy fails; nothing is left behind then.
std::optional<std::filesystem::path> copyPageThumbnail(const std::filesystem::path& folder,
                                                       const std::filesystem::path& media);

// Moves `file` (with `sidecars`) out of a job's scratch folder into
// `folder` as `stem` + its own extension, all or none: a taken name is
// answered by " (n)" (keepBoth) or an EngineError http (fail), never by
// replacing a file; across volumes the file is copied under a hidden name
// first, and the original stays in the scratch folder (which goes once the
// download's files are where they go), so that a run after a crash still
// finds it. Returns the media file's new path. Throws as
// OutputPublication::publish.
std::filesystem::path moveIntoFolder(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     const std::string& stem, DownloadDestination::Collision policy,
                                     const DestinationStorageDetector& detector, std::stop_token token,
                                     const std::vector<OutputPublication::Sidecar>& sidecars = {});

// Each output with the identity its file has now, where that can be read;
// the others unchanged. Same length and order.
std::vector<ProducedOutput> refreshedOutputs(const std::vector<ProducedOutput>& outputs);

}  // namespace tavro::OutputFiles
