#pragma once
// A job whose source is an HLS playlist: the playlist is read as a master or a
// media playlist, the media playlists the selection needs are fetched (and
// only those), the planner turns them into a segment plan, and plan
// realisation fetches, decrypts and joins. Nothing is kept between calls:
// resuming lives in the scratch folder alone, which stays for whoever ran
// the download to remove.

#include <filesystem>
#include <stop_token>

#include "core/engine/engine.h"
#include "core/hls/hls_playlist.h"
#include "core/http/bandwidth_limiter.h"
#include "core/model/capture_job.h"
#include "core/model/selection.h"
#include "core/model/source.h"
#include "core/util/url.h"

namespace tavro {

namespace HlsDownloadMessages {
inline constexpr const char* live = "playlist is live";
// Followed by the playlist's URL.
inline constexpr const char* expectedMedia = "expected media playlist at ";
}  // namespace HlsDownloadMessages

// Downloads `job` (its source is the playlist) under `selection` into one
// joined file in `outputDirectory` and returns it. Throws the errors of the
// playlist fetches (engine_requests.h), the reader's and the planner's
// EngineError (badManifest "media playlist has no reported video height" for
// a height limit on a lone media playlist, live, drm), badManifest "expected
// media playlist at <URL>" when a required playlist is a master, and plan
// realisation's errors.
std::filesystem::path downloadHLS(const Engine& engine, const CaptureJob& job, const Selection& selection,
                                  const std::filesystem::path& scratch, const std::filesystem::path& outputDirectory,
                                  const ProgressCallback& onProgress, BandwidthLimiter& limiter,
                                  std::stop_token token);

// The media playlist at `url`, its references resolved against it.
HlsMedia fetchMediaPlaylist(const Engine& engine, const Url& url, const Source& source, std::stop_token token);

// Throws unless the playlist may be downloaded: EngineError live "playlist is
// live" unless it has an end list or its type is exactly "VOD"; EngineError
// drm "<method> <key format>" for a protected map, else for the first
// protected segment. AES-128 and plain segments pass, so does an empty list.
void validateHLSMedia(const HlsMedia& media);

}  // namespace tavro
