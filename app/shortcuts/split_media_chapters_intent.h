#pragma once
// The shortcut action that writes every chapter of a media file as a file of
// its own. It works on the media tool alone and never waits for the
// application.

#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/shortcuts/shortcut_file.h"
#include "app/shortcuts/shortcut_tools.h"

namespace tavro {

struct SplitMediaChaptersIntent {
    static constexpr std::string_view title = "Split Media by Chapters";

    ShortcutFile file;
    bool frameAccurate = true;  // false: copy from keyframes

    // Returns the chapter files in chapter order: in a new "<stem> -
    // Chapters" folder beside the file when it has a location, else in one
    // of that name (numbered when taken) in the default download folder.
    // Throws TavroShortcutError: no ffmpeg, no ffprobe (before the file is
    // touched), or the media tool's failure (unreadable file, fewer than two
    // chapters). A temporary folder that cannot be made or written fails with
    // its std::filesystem::filesystem_error.
    std::vector<std::filesystem::path> perform(const ShortcutTools& tools, std::stop_token token = {}) const;
};

}  // namespace tavro
