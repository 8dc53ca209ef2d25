#pragma once
// Cutting one clip out of a local media file into a new file beside it (or
// into a chosen folder). The source is never changed.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "core/media/trim_range.h"

namespace tavro::MediaEditor {

// Validates the range, refuses a missing or unreadable source, and with
// ffprobe a playlist posing as media, a start at or past the end and an end
// past it ("End time exceeds the media duration (m:ss)."; an end within the
// rounding of a duration shown to a tenth of a second is the end); then
// names the clip "<stem> (Clip <start>-<end>).<ext>" by what it holds
// (numbered when taken) and exports it. Returns the clip's path.
std::filesystem::path trimMedia(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                const std::optional<std::filesystem::path>& outputDirectory, const TrimRange& range,
                                TrimAccuracy accuracy, const std::optional<std::filesystem::path>& ffprobe,
                                std::stop_token token = {});

// True for a regular file this process may read.
bool isReadableFile(const std::filesystem::path& path);

// Throws EngineError::unsupported when ffprobe read `input` with a demuxer that
// opens the files a playlist names.
void refusePlaylistInput(const std::string& formatName);

}  // namespace tavro::MediaEditor
