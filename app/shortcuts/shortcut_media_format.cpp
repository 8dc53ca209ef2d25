/*
 * Gives each output format its label, its raw word and the output settings for a download. Reading
 * a raw word back goes through rawValue itself, so the two directions cannot disagree. Each switch
 * is followed by a return that treats a value outside the enumerators as video.
 */
#include "app/shortcuts/shortcut_media_format.h"

namespace tavro {

std::string_view ShortcutMediaFormatText::displayText(ShortcutMediaFormat format) {
    switch (format) {
        case ShortcutMediaFormat::video: return "Video";
        case ShortcutMediaFormat::mp3: return "MP3 Audio";
        case ShortcutMediaFormat::m4a: return "M4A Audio";
    }
    return "Video";
}

std::string_view rawValue(ShortcutMediaFormat format) {
    switch (format) {
        case ShortcutMediaFormat::video: return "video";
        case ShortcutMediaFormat::mp3: return "mp3";
        case ShortcutMediaFormat::m4a: return "m4a";
    }
    return "video";
}

template <>
std::optional<ShortcutMediaFormat> fromRawValue<ShortcutMediaFormat>(std::string_view raw) {
    // The match is exact and case-sensitive: "mp3" gives mp3, while "MP3" gives nullopt. A format
    // left out of allShortcutMediaFormats would not be found here.
    for (const ShortcutMediaFormat format : allShortcutMediaFormats) {
        if (rawValue(format) == raw) return format;
    }
    return std::nullopt;
}

std::optional<MediaOutput> mediaOutput(ShortcutMediaFormat format) {
    switch (format) {
        case ShortcutMediaFormat::video: return std::nullopt;
        case ShortcutMediaFormat::mp3: return MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false};
        case ShortcutMediaFormat::m4a: return MediaOutput{MediaOutput::Audio::m4a, std::nullopt, std::nullopt, false};
    }
    return std::nullopt;
}

}  // namespace tavro
