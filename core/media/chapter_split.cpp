/*
 * Exports each chapter of a media file as a numbered file, one after another. The input, the
 * chapter list and every time range are checked before a folder is made, so a bad request leaves
 * nothing on disk. Finished files are collected in the result, which doubles as the list of what
 * to delete when a later chapter fails or the run is cancelled.
 */
#include "core/media/chapter_split.h"

#include <system_error>

#include "core/media/chapter_naming.h"
#include "core/media/media_probe.h"
#include "core/media/segment_export.h"
#include "core/media/trim.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro::MediaEditor {

namespace fs = std::filesystem;

ChapterSplitResult splitByChapters(const fs::path& ffmpeg, const fs::path& input,
                                   const std::optional<fs::path>& outputDirectory,
                                   const std::optional<std::vector<MediaChapter>>& givenChapters,
                                   TrimAccuracy accuracy, const std::optional<fs::path>& ffprobe,
                                   std::stop_token token) {
    if (!isReadableFile(input)) throw EngineError::unsupported("The selected media file could not be opened.");

    std::vector<MediaChapter> chapters;
    // A given list is taken as it is, even when empty, and then needs no ffprobe; an empty one
    // fails the count check below.
    if (givenChapters) {
        chapters = *givenChapters;
    } else {
        if (!ffprobe) throw EngineError::unsupported("ffprobe is required to inspect media chapters.");
        chapters = probeChapters(input, *ffprobe, token);
    }
    if (chapters.size() < 2) {
        throw EngineError::unsupported("This file does not contain multiple chapters to split.");
    }
    for (const auto& chapter : chapters) TrimRange{chapter.startSeconds, chapter.endSeconds}.validate();

    // Stays empty without ffprobe, and the extension choice and each export receive it that way;
    // the playlist check is then skipped too.
    std::optional<MediaStreamSummary> summary;
    if (ffprobe) {
        ProbedMedia probed = probeMedia(input, *ffprobe, token);
        refusePlaylistInput(probed.formatName);
        summary = probed.summary;
    }

    // Remembered for the clean-up: a directory the caller named may hold other files, so it is
    // never removed as a whole.
    const bool createsFolder = !outputDirectory.has_value();
    const fs::path folder = outputDirectory ? *outputDirectory
                                            : uniqueDirectoryURL(input.parent_path(),
                                                                 defaultChaptersDirectoryName(input.stem().string()));
    fs::create_directories(folder);

    const std::string ext = resolvedOutputExtension(input, summary, accuracy);
    ChapterSplitResult result{folder, {}};
    try {
        for (std::size_t k = 0; k < chapters.size(); ++k) {
            throwIfCancelled(token);
            // The third of 12 chapters, if untitled, becomes "03 - Chapter 3". The number also
            // keeps chapters with equal titles apart.
            const std::string base =
                chapterNumber(k + 1, chapters.size()) + " - " + sanitizeChapterTitle(chapters[k].title, k);
            fs::path candidate = folder / (base + "." + ext);
            std::error_code ignored;
            // Steps past files already in the folder, such as those of an earlier split into the
            // same directory.
            for (long long n = 2; fs::exists(candidate, ignored); ++n) {
                candidate = folder / (base + " (" + std::to_string(n) + ")." + ext);
            }
            const TrimRange range{chapters[k].startSeconds, chapters[k].endSeconds};
            // A path joins the list only after its export has returned, so the clean-up deletes
            // only files this run completed.
            result.files.push_back(
                exportSegment(ffmpeg, input, candidate, ext, summary, range, accuracy, ffprobe, token));
        }
    } catch (...) {
        // Removal errors are dropped so that the exception rethrown below, CancellationError
        // included, is the one the caller sees.
        std::error_code ignored;
        for (const auto& file : result.files) fs::remove(file, ignored);
        if (createsFolder) fs::remove_all(folder, ignored);
        throw;
    }
    return result;
}

}  // namespace tavro::MediaEditor
