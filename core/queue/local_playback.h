#pragma once
// Which saved files may be played, and which of them play in the
// application's own player rather than through the system, decided from the
// file's extension alone: the text after the last dot of the last path
// component, lower-cased. Anything else is revealed in its folder, never
// played.

#include <array>
#include <string_view>

namespace tavro::LocalPlayback {

inline constexpr std::array<std::string_view, 13> playableExtensions{
    "mp4", "m4v", "mov", "m4a", "mka", "mp3", "aac", "webm", "mkv", "ogg", "opus", "flac", "wav",
};

// The first seven playable extensions: what the in-app player opens. The
// others ("webm", "mkv", "ogg", "opus", "flac", "wav") play only through the
// system.
inline constexpr std::array<std::string_view, 7> inAppExtensions{
    "mp4", "m4v", "mov", "m4a", "mka", "mp3", "aac",
};

// "Clip.MOV" is playable, "clip.mp4.part" and "notes" are not.
bool isPlayable(std::string_view path);
// "Clip.MOV" prefers the in-app player, "clip.webm" does not.
bool prefersInAppPlayer(std::string_view path);

}  // namespace tavro::LocalPlayback
