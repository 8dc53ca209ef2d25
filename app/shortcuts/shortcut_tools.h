#pragma once
// What the trim and chapter-split actions take from the application's paths:
// the two media tools, the default download folder (for work on bytes
// without a location) and the user's temporary folder. Looked up afresh for
// each run; nothing of the application model is needed.

#include <filesystem>
#include <optional>

namespace tavro {

class AppPaths;

struct ShortcutTools {
    std::optional<std::filesystem::path> ffmpeg;
    std::optional<std::filesystem::path> ffprobe;
    std::filesystem::path defaultOutput;
    std::filesystem::path temporaryRoot;

    // ffmpegURL(), ffprobeURL(), defaultOutput() of `paths`, and $TMPDIR
    // (else /tmp).
    static ShortcutTools lookUp(const AppPaths& paths);
};

}  // namespace tavro
