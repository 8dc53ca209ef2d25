/*
 * Converts rendition kinds to and from lower-case words and tells whether a media playlist is
 * complete.
 */
#include "core/hls/hls_playlist.h"

namespace tavro {

std::string_view rawValue(HlsRendition::Kind kind) {
    switch (kind) {
        case HlsRendition::Kind::audio: return "audio";
        case HlsRendition::Kind::subtitles: return "subtitles";
    }
    // Reached only when `kind` holds no named enumerator.
    return {};
}

template <>
std::optional<HlsRendition::Kind> fromRawValue<HlsRendition::Kind>(std::string_view raw) {
    if (raw == "audio") return HlsRendition::Kind::audio;
    if (raw == "subtitles") return HlsRendition::Kind::subtitles;
    return std::nullopt;
}

bool HlsMedia::isVOD() const {
    // An absent type without an end list gives false.
    return hasEndList || (playlistType && *playlistType == "VOD");
}

}  // namespace tavro
