#pragma once
// The shortcut action that cuts one clip out of a media file. It works on the
// media tool alone and never waits for the application.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "app/shortcuts/shortcut_file.h"
#include "app/shortcuts/shortcut_tools.h"

namespace tavro {

struct TrimLocalMediaIntent {
    static constexpr std::string_view title = "Trim Media Clip";

    ShortcutFile file;
    double startSeconds = 0;
    std::optional<double> endSeconds;  // absent: to the end of the media
    bool frameAccurate = true;         // false: copy from keyframes

    // Returns the clip: beside the file when it has a location, else in the
    // default download folder (the bytes worked on from a temporary copy
    // that is removed afterwards). Throws TavroShortcutError with the
    // sentence to show: no ffmpeg, an invalid range (before the file is
    // touched), or the media tool's failure. A temporary folder that cannot
    // be made or written fails with its std::filesystem::filesystem_error.
    std::filesystem::path perform(const ShortcutTools& tools, std::stop_token token = {}) const;
};

namespace ShortcutSentences {
inline constexpr const char* noFfmpeg = "ffmpeg is not available. Install ffmpeg or use a full Tavro release.";
inline constexpr const char* noFfprobe = "ffprobe is required to inspect media chapters.";
}  // namespace ShortcutSentences

}  // namespace tavro
