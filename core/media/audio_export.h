#pragma once
// Turning a downloaded media file into an audio file next to it, when the
// job asked for audio. The downloaded file is replaced by the audio file;
// after a failure it stays as it was and no audio file carries a final name.

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/media_output.h"

namespace tavro::AudioExport {

inline constexpr double timeoutSeconds = 3600;

std::string extensionFor(MediaOutput::Audio format);
std::vector<std::string> codecArguments(MediaOutput::Audio format);

// Writes the first audio stream of `source` as "<stem>.<ext>" (numbered
// " (n)" when taken), or over `source` itself when it already has that name,
// and removes `source`. Throws the runner's EngineError, EngineError::remux
// for an empty result, CancellationError, and
// std::filesystem::filesystem_error when the result cannot be moved.
std::filesystem::path exportAudio(const std::filesystem::path& ffmpeg, const std::filesystem::path& source,
                                  MediaOutput::Audio format, std::stop_token token = {});

}  // namespace tavro::AudioExport
