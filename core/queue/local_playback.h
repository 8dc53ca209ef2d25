#pragma once
// Which saved files may be played, decided from the file's extension alone:
// the text after the last dot of the last path component, lower-cased.
// Anything else is revealed in its folder, never played.

#include <array>
#include <string_view>

namespace tavro::LocalPlayback {

inline constexpr std::array<std::string_view, 13> playableExtensions{
    "mp4", "m4v", "mov", "m4a", "mka", "mp3", "aac", "webm", "mkv", "ogg", "opus", "flac", "wav",
};

// "Clip.MOV" is playable, "clip.mp4.part" and "notes" are not.
bool isPlayable(std::string_view path);

}  // namespace tavro::LocalPlayback
