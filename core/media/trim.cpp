#include "core/media/trim.h"

#include <unistd.h>

#include <system_error>

#include "core/media/clip_naming.h"
#include "core/media/media_probe.h"
#include "core/media/segment_export.h"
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
    if (ffprobe) {
        ProbedMedia probed = probeMedia(input, *ffprobe, token);
        refusePlaylistInput(probed.formatName);
        summary = probed.summary;
        if (summary->durationSeconds && range.startSeconds >= *summary->durationSeconds) {
            throw EngineError::badManifest("Start time exceeds the media duration.");
        }
    }

    const fs::path folder = outputDirectory ? *outputDirectory : input.parent_path();
    fs::create_directories(folder);

    const std::string stem = input.stem().string();
    const std::string ext = resolvedOutputExtension(input, summary, accuracy);
    const std::string suffix = clipSuffix(range.startSeconds, range.endSeconds);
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
