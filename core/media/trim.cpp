#include "core/media/trim.h"

#include <unistd.h>

#include <system_error>

#include "core/media/clip_naming.h"
#include "core/media/media_probe.h"
#include "core/media/segment_export.h"
#include "core/model/display_formats.h"
#include "core/model/engine_error.h"

namespace tavro::MediaEditor {

namespace fs = std::filesystem;

bool isReadableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

void refusePlaylistInput(const std::string& formatName) {
    if (isPlaylistFormat(formatName)) {
        throw EngineError::unsupported("The selected file is a playlist, not a media file.");
    }
}

fs::path trimMedia(const fs::path& ffmpeg, const fs::path& input, const std::optional<fs::path>& outputDirectory,
                   const TrimRange& range, TrimAccuracy accuracy, const std::optional<fs::path>& ffprobe,
                   std::stop_token token) {
    range.validate();
    if (!isReadableFile(input)) throw EngineError::unsupported("The selected media file could not be opened.");

    std::optional<MediaStreamSummary> summary;
    // The end the clip is named by: where it really ends.
    std::optional<double> end = range.endSeconds;
    if (ffprobe) {
        ProbedMedia probed = probeMedia(input, *ffprobe, token);
        refusePlaylistInput(probed.formatName);
        summary = probed.summary;
        if (const std::optional<double> duration = summary->durationSeconds) {
            if (range.startSeconds >= *duration) {
                throw EngineError::badManifest("Start time exceeds the media duration.");
            }
            // A clip past the end would hold less than its name says. An end
            // within the rounding of a shown duration (a tenth of a second,
            // to the nearest) is the end of the file.
            if (end && *end > *duration) {
                if (*end - *duration > TrimLimits::endRoundingSeconds) {
                    throw EngineError::badManifest("End time exceeds the media duration (" +
                                                   Completeness::formatDuration(*duration) + ").");
                }
                end = *duration;
            }
        }
    }

    const fs::path folder = outputDirectory ? *outputDirectory : input.parent_path();
    fs::create_directories(folder);

    const std::string stem = input.stem().string();
    const std::string ext = resolvedOutputExtension(input, summary, accuracy);
    const std::string suffix = clipSuffix(range.startSeconds, end);
    const long long budget =
        std::max<long long>(ClipNaming::nameBudgetBytes - static_cast<long long>(suffix.size()) -
                                static_cast<long long>(ext.size()) - 1,
                            ClipNaming::smallestStemBudgetBytes);
    const std::string capped = cappedStem(stem, budget);

    fs::path candidate = folder / (capped + suffix + "." + ext);
    std::error_code ignored;
    for (long long n = 2; fs::exists(candidate, ignored); ++n) {
        candidate = folder / (capped + suffix + " (" + std::to_string(n) + ")." + ext);
    }
    return exportSegment(ffmpeg, input, candidate, ext, summary, range, accuracy, ffprobe, std::move(token));
}

}  // namespace tavro::MediaEditor
