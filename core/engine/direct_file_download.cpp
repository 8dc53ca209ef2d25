/*
 * Brings one file from its source to the output folder in two stages: the downloader writes a body
 * into the scratch folder, then a move into place gives it its final name. A suggested name steers
 * the whole run: it is checked before anything is fetched, sets the routing flags, and selects an
 * exact name that fails on a collision instead of a generated one. Within the scratch folder the
 * body's path depends on the source URL alone, so a later run finds what an earlier one left.
 */
#include "core/engine/direct_file_download.h"

#include <algorithm>
#include <system_error>

#include "core/engine/output_files.h"
#include "core/fetch/file_downloader.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/util/text.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

bool isPageExtension(std::string_view name) {
    const std::string extension = ascii::lowercased(safeExtension(name, ""));
    return extension == "html" || extension == "htm" || extension == "xhtml";
}

// The suggested name ends in a path: it must be one plain name.
void checkSuggestedName(const std::string& name) {
    // The empty test must come first, because front() on an empty string is undefined.
    if (name.empty() || name.front() == '.' || !validComponent(name, DestinationLimits::maxComponentBytes)) {
        throw EngineError::badManifest(std::string(DestinationMessages::browserFilename));
    }
}

}  // namespace

DirectFileRouting directFileRouting(const CaptureJob& job) {
    if (!job.suggestedFilename) return {};
    return DirectFileRouting{.routedFile = true, .rejectUnexpectedHTML = !isPageExtension(*job.suggestedFilename)};
}

ProducedDownload downloadDirectFile(const Engine& engine, const CaptureJob& job, const Url& sourceURL,
                                    const fs::path& scratch, const fs::path& outputDirectory,
                                    std::optional<std::int64_t> maximumFileBytes, const ProgressCallback& onProgress,
                                    BandwidthLimiter& limiter, std::stop_token token) {
    if (job.suggestedFilename) checkSuggestedName(*job.suggestedFilename);
    const std::string extension = safeExtension(sourceURL, DirectFileNames::fallbackExtension);
    const fs::path body = scratch / (std::string(DirectFileNames::bodyStem) + "." + extension);

    const DirectFileRouting routing = directFileRouting(job);
    const FileDownloader downloader(FetchContext{engine.client(), engine.sleeper(), limiter, 3});
    // The connection count is clamped as a 64-bit number before the cast, so an oversized value
    // cannot wrap: absent gives 1, 0 gives 1 and 20 gives 8.
    const FileDownloadOptions options{
        .connections = static_cast<int>(std::clamp<std::int64_t>(job.fileConnections.value_or(1), 1, 8)),
        .maximumBytes = maximumFileBytes,
        .routedFile = routing.routedFile,
        .rejectUnexpectedHTML = routing.rejectUnexpectedHTML,
        .notesFinishedFile = true};
    if (job.suggestedFilename) {
        // A run that ended after its body took the browser's name here (its
        // publication was under way) left it under that name: back beside
        // its note, so this run takes it as it is.
        const fs::path named = scratch / *job.suggestedFilename;
        std::error_code error;
        // symlink_status looks at the entry itself, so a link under the browser's name is left
        // alone. An existing body wins, because the rename would replace it. A failed rename is
        // not reported; the downloader then starts from whatever lies at the body path.
        if (named != body && fs::is_regular_file(fs::symlink_status(named, error)) &&
            !fs::exists(fs::symlink_status(body, error)))
            fs::rename(named, body, error);
    }
    DownloadedFile fetched = downloader.downloadWithDigest(job.source, body, options, onProgress, token);
    fs::path downloaded = std::move(fetched.path);

    fs::path published;
    if (job.suggestedFilename) {
        // Under its exact name: publication keeps a file's own extension.
        const fs::path named = scratch / *job.suggestedFilename;
        if (named != downloaded) {
            // This rename stands before the try because its failure needs no undoing: the body
            // still has its old name.
            fs::rename(downloaded, named);
            downloaded = named;
        }
        try {
            published = OutputFiles::moveIntoFolder(downloaded, outputDirectory, named.stem().string(),
                                                    DownloadDestination::Collision::fail,
                                                    engine.destinationDetector(), token);
        } catch (...) {
            // Back beside its note, so the next run takes it as it is.
            std::error_code ignored;
            // The error_code form keeps a failed rename from throwing in place of the
            // publication's error, which is passed on below.
            if (downloaded != body) fs::rename(downloaded, body, ignored);
            throw;
        }
    } else {
        // Choosing a free name and moving the file are separate steps, so another file may take
        // the name in between; the move is therefore told keepBoth, not fail.
        const fs::path destination = Engine::uniqueOutputURL(outputDirectory, fileTitle(job, sourceURL), std::nullopt,
                                                             extension, std::string_view(job.jobId), token);
        published = OutputFiles::moveIntoFolder(downloaded, outputDirectory, destination.stem().string(),
                                                DownloadDestination::Collision::keepBoth, engine.destinationDetector(),
                                                token);
    }
    ProducedDownload produced = ProducedDownload::fromMedia(published);
    produced.mediaDigest = std::move(fetched.digest);
    return produced;
}

}  // namespace tavro
