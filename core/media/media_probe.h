#pragma once
// Looking into a local media file with ffprobe: its streams and length, and
// its chapters. Each call runs ffprobe once, bounded in time and output, and
// reads a small fixed part of its JSON; nothing is cached.

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_chapter.h"
#include "core/media/media_stream_summary.h"

namespace tavro::MediaEditor {

namespace InspectionLimits {
inline constexpr double timeoutSeconds = 20;
inline constexpr std::int64_t maximumOutputBytes = 8388608;
}  // namespace InspectionLimits

// Streams, cover picture and duration. Throws EngineError::unsupported for a
// missing file (ffprobe not started), for the runner's limits and failures,
// and for a file without playable streams; CancellationError when cancelled.
MediaStreamSummary probeStreamsAndDuration(const std::filesystem::path& media, const std::filesystem::path& ffprobe,
                                           std::stop_token token = {});
// The chapters in ffprobe's order; empty when there are none.
std::vector<MediaChapter> probeChapters(const std::filesystem::path& media, const std::filesystem::path& ffprobe,
                                        std::stop_token token = {});

// Both of the above from one ffprobe run: what an editor needs before it
// offers a trim or a split. Fails as probeStreamsAndDuration does.
struct StreamsAndChapters {
    MediaStreamSummary summary;
    std::vector<MediaChapter> chapters;
};
StreamsAndChapters probeStreamsAndChapters(const std::filesystem::path& media, const std::filesystem::path& ffprobe,
                                           std::stop_token token = {});

// The summary together with the demuxer ffprobe chose (its "format_name"),
// from one ffprobe run.
struct ProbedMedia {
    MediaStreamSummary summary;
    std::string formatName;
};
ProbedMedia probeMedia(const std::filesystem::path& media, const std::filesystem::path& ffprobe,
                       std::stop_token token = {});

// Readers of ffprobe's JSON output. Text that is not JSON throws
// JsonDecodeError; a top level that is not an object EngineError::remux.
MediaStreamSummary parseStreamSummary(std::string_view json);
std::vector<MediaChapter> parseChapters(std::string_view json);
// "format" -> "format_name", or empty.
std::string parseFormatName(std::string_view json);

// True when a demuxer name (ffprobe may list several, comma-separated) is one
// that reads a playlist and opens the files it names.
bool isPlaylistFormat(std::string_view formatName);

}  // namespace tavro::MediaEditor
