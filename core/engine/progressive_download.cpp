/*
 * Downloads one media file into the scratch folder, hashing it on the way, then picks a free name
 * and moves it into the output folder. The body's scratch name depends only on the extension, so a
 * rerun with the same folder and extension looks for the same file. An error at any step goes
 * straight to the caller.
 */
#include "core/engine/progressive_download.h"

#include "core/fetch/file_downloader.h"
#include "core/engine/output_files.h"
#include "core/model/engine_error.h"

namespace tavro {

namespace fs = std::filesystem;

DownloadedFile downloadProgressive(const Engine& engine, const CaptureJob& job, const Url& sourceURL,
                                   const fs::path& scratch, const fs::path& outputDirectory,
                                   const ProgressCallback& onProgress, BandwidthLimiter& limiter,
                                   std::stop_token token) {
    if (token.stop_requested()) throw EngineError::cancelled();
    // One extension serves both the scratch body and the final name; without a safe one the body
    // is "body.mp4".
    const std::string extension = safeExtension(sourceURL, ProgressiveDownloadNames::fallbackExtension);
    const fs::path body = scratch / (std::string(ProgressiveDownloadNames::bodyStem) + "." + extension);

    const FileDownloader downloader(FetchContext{engine.client(), engine.sleeper(), limiter, 3});
    const DownloadedFile downloaded = downloader.downloadWithDigest(
        job.source, body, FileDownloadOptions{.notesFinishedFile = true}, onProgress, token);

    const std::optional<std::int64_t> height = job.selection ? job.selection->height : std::nullopt;
    const fs::path destination =
        Engine::uniqueOutputURL(outputDirectory, job.pageTitle, height, extension, std::string_view(job.jobId), token);
    // Only the stem of `destination` is passed on; the path to report is the one the move returns.
    const fs::path moved = OutputFiles::moveIntoFolder(downloaded.path, outputDirectory, destination.stem().string(),
                                                       DownloadDestination::Collision::keepBoth,
                                                       engine.destinationDetector(), token);
    // A move within the volume keeps the attributes the digest was read
    // with; a copy does not, and the digest then no longer speaks for it.
    return DownloadedFile{moved, downloaded.digest};
}

}  // namespace tavro
