#pragma once
// Turns a segment plan (of an HLS or a DASH download) into one joined file:
// every planned piece is fetched into a working folder that outlives a failed
// attempt, and AES-128 pieces are decrypted with keys fetched once per key
// address. With ffmpeg's own tool the tracks are joined in the same pass as
// the fetch: each piece, decrypted in memory where it needs it, goes into one
// ffmpeg run as soon as the pieces before it are in, and the remux is done
// soon after the last piece lands. Where the plan allows (no byte ranges, no
// speed limit, no subtitles) the pieces are fetched into memory and each
// track is kept as one file, its pieces back to back (TrackSpool), instead
// of a file per piece; two tracks that start with initialization sections
// are remuxed once from those files. Where the tracks cannot be joined that
// way (a transport stream whose clock does not run on, a track ffmpeg cannot
// make an MP4 of), and with any other media tool, the tool joins the pieces
// afterwards, each from a file of its own. The job's scratch folder stays
// after success too: whoever ran the download removes it once the joined
// file is where it goes, so a publication or export that fails after the
// join leaves every piece for the next run.
//
// What an attempt leaves behind is the next attempt's head start: finished
// pieces (recognised by size, or by the piece journal where a piece has no
// size of its own; in a track kept as one file, the run of pieces from its
// start that its own journal records) and the decrypted copies the tool's
// own join used. A
// decrypted copy is reused only for the same plan, the same key bytes and the
// same fetched piece: it lives in a folder named after the plan and the key,
// and it is removed whenever its piece is fetched again.

#include <filesystem>
#include <stop_token>
#include <string>

#include "core/engine/engine.h"
#include "core/http/bandwidth_limiter.h"
#include "core/model/capture_job.h"
#include "core/model/segment_plan.h"
#include "core/model/source.h"

namespace tavro {

namespace PlanRealisationLimits {
// Pieces fetched at the same time, and attempts of each request.
inline constexpr int concurrency = 6;
inline constexpr int attempts = 3;
// The decrypted pieces of one plan and key: this prefix and a digest.
inline constexpr const char* decryptedFolderPrefix = ".tavro-dec-";
inline constexpr const char* decryptedExtension = ".dec";
// The folder of a track kept as one file (TrackSpool): this prefix and the
// track's letter ("v" or "a").
inline constexpr const char* spoolFolderPrefix = ".tavro-track-";
}  // namespace PlanRealisationLimits

// Fetches, decrypts and joins `plan` for `job` and returns the joined file in
// `outputDirectory` (named by uniqueOutputURL with the extension the media
// tool chooses). The working folder is `scratch`, or for a height-limit
// selection `scratch` + the plan cache key; it stays after success.
// Progress: the segment store's reports, then one with every piece done;
// bytes never go down. Throws EngineError (cancelled, the segment
// store's, the key requests' of engine_requests.h, the decryption's
// badManifest, the media tool's remux), CancellationError and file errors; a
// failure writes nothing into `outputDirectory` and keeps the working folder.
std::filesystem::path realizePlan(const Engine& engine, const SegmentPlan& plan, const CaptureJob& job,
                                  const std::filesystem::path& scratch, const std::filesystem::path& outputDirectory,
                                  const ProgressCallback& onProgress, BandwidthLimiter& limiter, std::stop_token token);

// 64 lower-case hexadecimal digits naming `plan` fetched for `source`: they
// change with any field of the source (its cookie and headers included),
// with the format, and with any piece's name, address, range, size, sequence
// number or key.
std::string planCacheKey(const SegmentPlan& plan, const Source& source);

}  // namespace tavro
