/*
 * Turns a capture job into a plain page request and hands it to the download overload a concrete
 * extractor supplies, so an extractor without output choices needs no job handling of its own.
 */
#include "core/extract/page_extractor.h"

#include "core/model/engine_error.h"

namespace tavro {

ProbeResult PageExtractor::probeMedia(const Url& pageURL, const Source& source, std::stop_token token) {
    return ProbeResult{probe(pageURL, source, std::move(token)), {}};
}

// At most one field comes back set. A missing selection, best and audioOnly give the same empty
// choice, so a caller that wants audio alone must look at the mode itself.
PageSelectionChoice pageSelectionChoice(const std::optional<Selection>& selection) {
    PageSelectionChoice choice;
    if (!selection) return choice;
    switch (selection->mode) {
        case Selection::Mode::height:
            choice.maxHeight = selection->height;
            break;
        case Selection::Mode::heightLimit:
            choice.heightLimit = selection->height;
            break;
        case Selection::Mode::format:
            choice.formatId = selection->formatId;
            break;
        case Selection::Mode::best:
        case Selection::Mode::audioOnly:
            break;
    }
    return choice;
}

std::filesystem::path PageExtractor::download(const CaptureJob& job, const std::filesystem::path& outputDirectory,
                                              const ProgressCallback& onProgress,
                                              std::optional<std::int64_t> limitBytesPerSecond,
                                              std::stop_token token) {
    // Checked first because PageDownloadRequest has no field for output choices: without the
    // refusal they would be dropped silently and the job would count as done.
    if (job.output && !job.output->isDefault())
        throw EngineError::unsupported("This extractor does not support output choices.");
    auto pageURL = Url::parse(job.source.url);
    if (!pageURL) throw EngineError::badManifest("invalid source");
    const auto choice = pageSelectionChoice(job.selection);
    PageDownloadRequest request{*pageURL,         job.source,         outputDirectory, PageExtractorNames::jobBaseName,
                                choice.maxHeight, choice.heightLimit, choice.formatId, limitBytesPerSecond};
    return download(request, onProgress, std::move(token));
}

}  // namespace tavro
