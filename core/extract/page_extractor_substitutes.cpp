/*
 * Answers page requests without running yt-dlp: one extractor refuses probes and downloads with
 * the missing-helpers message, the other returns a fixed format and either a preset path or a
 * small text file it writes.
 */
#include "core/extract/page_extractor_substitutes.h"

#include <fstream>
#include <system_error>

#include "core/extract/page_extractor_errors.h"
#include "core/model/engine_error.h"

namespace tavro {

std::vector<Format> MissingPageExtractor::probe(const Url&, const Source&, std::stop_token) {
    throw EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage));
}

ProbeResult MissingPageExtractor::probeMedia(const Url&, const Source&, std::stop_token) {
    throw EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage));
}

std::filesystem::path MissingPageExtractor::download(const PageDownloadRequest&, const ProgressCallback&,
                                                     std::stop_token) {
    throw EngineError::unsupported(std::string(PageExtractorErrors::missingHelpersMessage));
}

RecordingPageExtractor::RecordingPageExtractor(std::optional<std::filesystem::path> output)
    : output_(std::move(output)) {}

std::vector<Format> RecordingPageExtractor::probe(const Url&, const Source&, std::stop_token) {
    Format format;
    format.id = "page";
    format.kind = MediaKind::page;
    format.height = 720;
    format.hasAudio = true;
    format.hasVideo = true;
    return {format};
}

std::filesystem::path RecordingPageExtractor::download(const PageDownloadRequest& request,
                                                       const ProgressCallback& onProgress, std::stop_token) {
    // Sent before the preset path is returned, so a caller with a preset output sees one update
    // and a caller that gets a written file sees two.
    if (onProgress) onProgress(ProgressUpdate{0, 0, 0, 1});
    if (output_) return *output_;
    std::filesystem::create_directories(request.outputDirectory);
    const auto file = request.outputDirectory / (request.baseName + ".mp4");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // The page address goes into the file, so a reader can tell which request made it.
        out << "extracted:" << request.pageURL.toString();
        // Closed by hand so that a failed final flush shows in the stream state tested next; the
        // destructor would hide it.
        out.close();
        if (!out) throw std::system_error(std::make_error_code(std::errc::io_error), file.string());
    }
    if (onProgress) onProgress(ProgressUpdate{0, 0, 1, 1});
    return file;
}

}  // namespace tavro
