#pragma once
// Writing one time range of a local media file to a new file: the common back
// end of trimming and chapter splitting. ffmpeg writes into a hidden file
// beside the destination; only a result that proves to be playable media is
// moved to the destination name, and never over an existing file. The proof
// is ffmpeg's own report of the time it wrote, so an export is one tool run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/media/media_stream_summary.h"
#include "core/media/trim_range.h"
#include "core/platform/held_temporary.h"

namespace tavro::MediaEditor {

namespace SegmentExport {
// A frame-accurate cut seeks the input this far before the start and decodes
// the rest, so it is both quick and exact.
inline constexpr double preSeekSeconds = 3;
// The end of ffmpeg's progress report that is kept: its last report.
inline constexpr std::int64_t progressTailBytes = 4096;
}  // namespace SegmentExport

enum class VideoEncoder {
    preferred,  // libx264
    fallback,   // ffmpeg's built-in MPEG-4 Part 2, for builds without libx264
};

// The extension of the exported file, without a point.
std::string resolvedOutputExtension(const std::filesystem::path& input, const std::optional<MediaStreamSummary>& summary,
                                    TrimAccuracy accuracy);

// ffmpeg's arguments for one export into `output`.
std::vector<std::string> segmentExportArguments(const std::filesystem::path& input, const std::filesystem::path& output,
                                                const std::string& ext,
                                                const std::optional<MediaStreamSummary>& summary,
                                                const TrimRange& range, TrimAccuracy accuracy, VideoEncoder encoder);

// A held temporary in `folder` to export into (".tavro-trim-<UUID>.<ext>").
// Throws std::filesystem::filesystem_error.
HeldTemporary exportTemporary(const std::filesystem::path& folder, const std::string& ext);

// The export itself: ffmpeg's run into `temporary` (its folder exists), with
// the built-in encoder when libx264 is missing, and the check of what it
// wrote (with `checkDuration`, media time by ffmpeg's report). Throws as
// exportSegment does; `temporary` is written over, never replaced, so it
// stays held.
void writeSegment(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                  const std::filesystem::path& temporary, const std::string& ext,
                  const std::optional<MediaStreamSummary>& summary, const TrimRange& range, TrimAccuracy accuracy,
                  bool checkDuration, std::stop_token token);

// Exports `range` of `input` to `destination` (its folder exists) and returns
// `destination`. With `ffprobe` given (the source was inspected), the result
// must also hold media time by ffmpeg's report. Throws the runner's
// EngineError, EngineError::remux for an empty or unplayable result,
// CancellationError, and
// std::filesystem::filesystem_error when the destination is taken. Nothing is
// left behind on failure.
std::filesystem::path exportSegment(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                    const std::filesystem::path& destination, const std::string& ext,
                                    const std::optional<MediaStreamSummary>& summary, const TrimRange& range,
                                    TrimAccuracy accuracy, const std::optional<std::filesystem::path>& ffprobe,
                                    std::stop_token token);

// Moves `from` to `to` without ever replacing what is at `to`; throws
// std::filesystem::filesystem_error (EEXIST when taken).
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavro::MediaEditor
