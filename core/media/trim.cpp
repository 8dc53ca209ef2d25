#include "core/media/trim.h"

#include <unistd.h>

#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>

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

namespace {

struct InspectedSource {
    std::optional<MediaStreamSummary> summary;
    // The end the clip is named by: where it really ends.
    std::optional<double> end;
};

InspectedSource inspectSource(const fs::path& input, const fs::path& ffprobe, const TrimRange& range,
                              std::stop_token token) {
    InspectedSource inspected{std::nullopt, range.endSeconds};
    ProbedMedia probed = probeMedia(input, ffprobe, std::move(token));
    refusePlaylistInput(probed.formatName);
    inspected.summary = probed.summary;
    if (const std::optional<double> duration = inspected.summary->durationSeconds) {
        if (range.startSeconds >= *duration) {
            throw EngineError::badManifest("Start time exceeds the media duration.");
        }
        // A clip past the end would hold less than its name says. An end
        // within the rounding of a shown duration (a tenth of a second, to
        // the nearest) is the end of the file.
        if (inspected.end && *inspected.end > *duration) {
            if (*inspected.end - *duration > TrimLimits::endRoundingSeconds) {
                throw EngineError::badManifest("End time exceeds the media duration (" +
                                               Completeness::formatDuration(*duration) + ").");
            }
            inspected.end = *duration;
        }
    }
    return inspected;
}

fs::path clipPath(const fs::path& folder, const fs::path& input, const std::string& ext, double start,
                  const std::optional<double>& end) {
    const std::string stem = input.stem().string();
    const std::string suffix = clipSuffix(start, end);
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
    return candidate;
}

// A keyframe copy out of a source with an extension takes nothing from the
// probe: the clip keeps the source's extension and the range's length
// (ffmpeg stops at the end of the file). So ffmpeg cuts while ffprobe reads
// the source, each parsing the same index at once, instead of one after the
// other. A probe that refuses the cut stops ffmpeg, and nothing is left.
fs::path cutWhileProbing(const fs::path& ffmpeg, const fs::path& input, const fs::path& folder,
                         const std::string& ext, const TrimRange& range, const fs::path& ffprobe,
                         const std::stop_token& token) {
    const HeldTemporary held = exportTemporary(folder, ext);
    const fs::path& temporary = held.path();
    std::stop_source stopCut;
    const std::stop_callback forward(token, [&stopCut] { stopCut.request_stop(); });
    std::exception_ptr cutFailure;
    std::jthread cut([&, cutToken = stopCut.get_token()] {
        try {
            writeSegment(ffmpeg, input, temporary, ext, std::nullopt, range, TrimAccuracy::fastKeyframeCopy, true,
                         cutToken);
        } catch (...) {
            cutFailure = std::current_exception();
        }
    });
    try {
        const InspectedSource inspected = inspectSource(input, ffprobe, range, token);
        cut.join();
        if (cutFailure) std::rethrow_exception(cutFailure);
        const fs::path destination = clipPath(folder, input, ext, range.startSeconds, inspected.end);
        moveNoReplace(temporary, destination);
        return destination;
    } catch (...) {
        stopCut.request_stop();
        if (cut.joinable()) cut.join();
        throw;
    }
}

}  // namespace

fs::path trimMedia(const fs::path& ffmpeg, const fs::path& input, const std::optional<fs::path>& outputDirectory,
                   const TrimRange& range, TrimAccuracy accuracy, const std::optional<fs::path>& ffprobe,
                   std::stop_token token) {
    range.validate();
    if (!isReadableFile(input)) throw EngineError::unsupported("The selected media file could not be opened.");

    const fs::path folder = outputDirectory ? *outputDirectory : input.parent_path();
    std::error_code missing;
    // Only into a folder that is there already: a refused cut must not
    // leave a new folder behind.
    if (ffprobe && accuracy == TrimAccuracy::fastKeyframeCopy && input.extension().string().size() > 1 &&
        fs::is_directory(folder, missing)) {
        return cutWhileProbing(ffmpeg, input, folder, resolvedOutputExtension(input, std::nullopt, accuracy), range,
                               *ffprobe, token);
    }

    InspectedSource inspected{std::nullopt, range.endSeconds};
    if (ffprobe) inspected = inspectSource(input, *ffprobe, range, token);
    fs::create_directories(folder);
    const std::string ext = resolvedOutputExtension(input, inspected.summary, accuracy);
    return exportSegment(ffmpeg, input, clipPath(folder, input, ext, range.startSeconds, inspected.end), ext,
                         inspected.summary, range, accuracy, ffprobe, std::move(token));
}

}  // namespace tavro::MediaEditor
