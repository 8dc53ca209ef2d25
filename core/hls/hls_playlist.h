#pragma once
// What the system keeps of an HLS playlist: a master playlist's variant
// streams and alternative renditions, or a media playlist's segments with
// their byte ranges, keys and initialization section. The records check
// nothing themselves; the playlist reader guarantees the limits noted here
// for the values it builds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/hls_byte_range.h"
#include "core/model/hls_key.h"
#include "core/model/shared_hls_key.h"
#include "core/util/raw_value.h"
#include "core/util/shared_text.h"
#include "core/util/url.h"

namespace tavro {

struct HlsResolution {
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool operator==(const HlsResolution&) const = default;
};

struct HlsVariant {
    Url uri;  // the variant's media playlist, absolute
    // BANDWIDTH, else AVERAGE-BANDWIDTH, as written (a sign is accepted); 0
    // when neither reads as an integer.
    std::int64_t bandwidth = 0;
    std::optional<HlsResolution> resolution;
    std::optional<std::string> codecs;          // CODECS as written
    std::optional<std::string> audioGroup;      // AUDIO
    std::optional<std::string> subtitlesGroup;  // SUBTITLES

    bool operator==(const HlsVariant&) const = default;
};

struct HlsRendition {
    enum class Kind { audio, subtitles };

    Kind type = Kind::audio;
    std::string groupId;
    std::string name;  // NAME, or the group id when NAME is absent
    std::optional<std::string> language;
    std::optional<Url> uri;  // absent when the entry has no URI attribute
    bool isDefault = false;  // DEFAULT is exactly "YES"

    bool operator==(const HlsRendition&) const = default;
};

// Lower-case raw values; the playlist's upper-case TYPE words are not raw
// values of this enumeration.
std::string_view rawValue(HlsRendition::Kind kind);
template <>
std::optional<HlsRendition::Kind> fromRawValue<HlsRendition::Kind>(std::string_view raw);

// A map's and a segment's URI are absolute http or https URLs kept as the
// text Url::toString writes: a playlist holds up to 100,000 segments, and a
// plan made from it shares the same text.
struct HlsMap {
    SharedText uri;
    std::optional<HlsByteRange> byteRange;  // absent: the whole resource
    SharedHlsKey key;                        // the key in force at the tag

    bool operator==(const HlsMap&) const = default;
};

struct HlsSegment {
    SharedText uri;
    double duration = 0;  // seconds; finite and not negative
    std::optional<HlsByteRange> byteRange;  // absent: the whole resource
    SharedHlsKey key;  // one record shared by the segments under one EXT-X-KEY
    bool discontinuity = false;

    bool operator==(const HlsSegment&) const = default;
};

struct HlsMedia {
    std::int64_t targetDuration = 0;  // 0 when the tag is absent
    // Sequence number of the first segment; the last one,
    // mediaSequence + segments.size() - 1, fits in 64 bits.
    std::int64_t mediaSequence = 0;
    bool hasEndList = false;
    std::optional<std::string> playlistType;  // verbatim
    std::optional<HlsMap> map;                 // one for the whole playlist
    std::vector<HlsSegment> segments;          // at most 100,000

    // Complete: an end list, or else the playlist type exactly "VOD".
    bool isVOD() const;

    bool operator==(const HlsMedia&) const = default;
};

struct HlsMaster {
    std::vector<HlsVariant> variants;
    std::vector<HlsRendition> renditions;  // audio and subtitles only

    bool operator==(const HlsMaster&) const = default;
};

// A master and a media playlist are never equal.
using HlsPlaylist = std::variant<HlsMaster, HlsMedia>;

}  // namespace tavro
