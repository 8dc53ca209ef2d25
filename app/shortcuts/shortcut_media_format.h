#pragma once
// The output format a shortcut's download asks for: the media as fetched, or
// its audio as MP3 or M4A.

#include <optional>
#include <string_view>

#include "core/model/media_output.h"
#include "core/util/raw_value.h"

namespace tavro {

enum class ShortcutMediaFormat { video, mp3, m4a };

inline constexpr ShortcutMediaFormat allShortcutMediaFormats[] = {ShortcutMediaFormat::video,
                                                                  ShortcutMediaFormat::mp3, ShortcutMediaFormat::m4a};

namespace ShortcutMediaFormatText {
inline constexpr std::string_view typeDisplayName = "Output Format";
// "Video", "MP3 Audio", "M4A Audio".
std::string_view displayText(ShortcutMediaFormat format);
}  // namespace ShortcutMediaFormatText

std::string_view rawValue(ShortcutMediaFormat format);
template <>
std::optional<ShortcutMediaFormat> fromRawValue<ShortcutMediaFormat>(std::string_view raw);

// The output choice handed to the download: none for video (the media stays
// as fetched), else the audio export without subtitles.
std::optional<MediaOutput> mediaOutput(ShortcutMediaFormat format);

}  // namespace tavro
