/*
 * Runs the page extractor into the scratch folder, then publishes what it left there: the media
 * with the subtitle file as its sidecar, then the thumbnail. The result is built from the path the
 * move returns, not from the destination asked for, so every later name follows where the media
 * really landed.
 */
#include "core/engine/page_download.h"

#include "core/engine/output_files.h"
#include "core/extract/page_extractor.h"
#include "core/fetch/fetch_files.h"
#include "core/model/engine_error.h"
#include "core/model/probe_format_limits.h"

namespace tavro {

namespace fs = std::filesystem;

std::optional<fs::path> pageSubtitleFile(const CaptureJob& job, const fs::path& folder) {
    if (!job.output || !job.output->subtitleLanguage || !job.output->subtitleFormat) return std::nullopt;
    const std::string& language = *job.output->subtitleLanguage;
    // The language becomes part of a path: only a real language code may.
    if (!ProbeFormats::isValidSubtitleCode(language)) return std::nullopt;
    const std::string format(rawValue(*job.output->subtitleFormat));
    // Only the path is worked out here; whether the tool wrote such a file is for the caller to
    // check.
    return folder / (std::string(PageExtractorNames::jobBaseName) + "." + language + "." + format);
}

ProducedDownload downloadPage(const Engine& engine, const CaptureJob& job, const fs::path& scratch,
                              const fs::path& outputDirectory, const ProgressCallback& onProgress,
                              BandwidthLimiter& limiter, std::stop_token token) {
    const fs::path media = engine.pageExtractor().download(job, scratch, onProgress, limiter.effectiveLimit(), token);
    // Nothing has been moved yet, so stopping here leaves the scratch files complete for another
    // run.
    if (token.stop_requested()) throw EngineError::cancelled();

    const std::string extension = safeExtension(media.filename().string(), PageDownloadNames::fallbackExtension);
    const std::optional<std::int64_t> height = job.selection ? job.selection->height : std::nullopt;
    const fs::path destination =
        Engine::uniqueOutputURL(outputDirectory, job.pageTitle, height, extension, std::string_view(job.jobId), token);

    std::vector<OutputPublication::Sidecar> sidecars;
    // A missing file counts as size 0, so absent and empty subtitles are both skipped. A path in
    // captions also means language and format are set, which the dereferences below rely on.
    if (const auto captions = pageSubtitleFile(job, scratch); captions && regularFileSize(*captions).value_or(0) >= 1) {
        sidecars.push_back({*captions, *job.output->subtitleLanguage + "." +
                                           std::string(rawValue(*job.output->subtitleFormat))});
    }
    fs::path published = media;
    if (media.lexically_normal() != destination.lexically_normal()) {
        // Publication keeps a file's own extension: give it the one chosen.
        fs::path named = media;
        if (named.extension() != destination.extension()) {
            named.replace_extension(destination.extension());
            // After this rename media no longer names a file; only named does.
            fs::rename(media, named);
        }
        published = OutputFiles::moveIntoFolder(named, outputDirectory, destination.stem().string(),
                                                DownloadDestination::Collision::keepBoth, engine.destinationDetector(),
                                                token, sidecars);
    }

    ProducedDownload result = ProducedDownload::fromMedia(published);
    for (const auto& sidecar : sidecars) {
        fs::path placed = published;
        // The suffix has no leading dot and replaces just the last extension: "A.B.mp4" with
        // "en.srt" becomes "A.B.en.srt".
        placed.replace_extension(sidecar.suffix);
        if (auto output = ProducedOutput::of(placed)) result.files.push_back(std::move(*output));
    }
    // Has to follow the move, because the copy is made for the published path.
    if (const auto thumbnail = OutputFiles::copyPageThumbnail(scratch, published)) {
        if (auto output = ProducedOutput::of(*thumbnail)) {
            result.thumbnail = *thumbnail;
            result.files.push_back(std::move(*output));
        }
    }
    return result;
}

}  // namespace tavro
