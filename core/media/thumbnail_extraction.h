#pragma once
// A small JPEG frame of a downloaded video for the library. It never fails
// loudly: the picture is delivered or nothing is, and nothing is left behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace tavro::MediaThumbnail {

namespace Limits {
inline constexpr std::uintmax_t minimumBytes = 4;
inline constexpr std::uintmax_t maximumBytes = 8388608;
}  // namespace Limits

// Writes the frame at 1 s (or at 0 s for a shorter video) of `from`, 320
// pixels wide, to `to`, which must not exist yet; each ffmpeg run is limited
// to `timeoutSeconds`. Returns `to`, or nothing.
std::optional<std::filesystem::path> extractThumbnail(const std::filesystem::path& ffmpeg,
                                                      const std::filesystem::path& from,
                                                      const std::filesystem::path& to, double timeoutSeconds,
                                                      std::stop_token token = {});

// A regular file of 4 B to 8 MiB starting with a JPEG's FF D8 FF.
bool isValidThumbnail(const std::filesystem::path& path);

}  // namespace tavro::MediaThumbnail
