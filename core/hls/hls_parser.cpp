/*
 * Turns HLS playlist text into either a master playlist, with variants and renditions, or a media
 * playlist, with segments, keys and a map. The entry point checks the header line and picks the
 * kind, and the chosen parser then walks the lines again from the second one. Tags that describe a
 * later URI line are held as pending state until that line arrives. Malformed values that matter
 * for fetching throw a bad-manifest error, while unknown tags and unusable renditions are skipped.
 */
#include "core/hls/hls_parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/hls/hls_text.h"
#include "core/hls/reference_resolver.h"
#include "core/model/engine_error.h"
#include "core/util/large_pages.h"
#include "core/util/text.h"

namespace tavro::HlsParser {
namespace {

using hlstext::startsWith;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

using Attributes = std::map<std::string, std::string>;
using hlstext::PlaylistLineCursor;

// The lines after the first ("#EXTM3U"), which parse has checked.
PlaylistLineCursor linesAfterHeader(std::string_view text) {
    PlaylistLineCursor cursor(text);
    cursor.next();
    return cursor;
}

[[noreturn]] void fail(std::string message) {
    throw EngineError::badManifest(std::move(message));
}

// The pointer leads into the map, so it is valid only while the map lives and the entry stays in
// it.
const std::string* find(const Attributes& attributes, const char* name) {
    const auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
}

std::optional<std::string> optionalValue(const Attributes& attributes, const char* name) {
    if (const std::string* value = find(attributes, name)) return *value;
    return std::nullopt;
}

// A missing offset is not the same as 0: it means the range continues after the previous one.
struct ByteRangeSpec {
    std::int64_t length = 0;
    std::optional<std::int64_t> offset;
};

// Reads "500@1000" as length 500 at offset 1000, and "500" as a length alone.
ByteRangeSpec parseByteRange(std::string_view text) {
    const std::size_t at = text.find('@');
    // Without an "@" the position is npos, and the substring is then the whole text.
    const std::string_view lengthText =
        hlstext::trimSpacesAndTabs(text.substr(0, at));
    const auto length = hlstext::readDecimalInteger(lengthText);
    if (!length || *length < 1) fail("invalid EXT-X-BYTERANGE length");
    if (at == std::string_view::npos) return {*length, std::nullopt};
    const auto offset = hlstext::readDecimalInteger(hlstext::trimSpacesAndTabs(text.substr(at + 1)));
    if (!offset || *offset < 0) fail("invalid EXT-X-BYTERANGE offset");
    return {*length, *offset};
}

// The resource of the last byte range read and the position just past it; a
// range without an offset continues from here, on the same resource only.
struct OffsetTracker {
    SharedText uri;
    std::int64_t nextOffset = 0;
};

// Gives a range its absolute offset and moves the tracker past it. After "500@1000", a bare "300"
// on the same resource becomes 300 bytes at 1500, and the tracker moves to 1800. Without a
// previous range on that resource there is nothing to continue from, and the playlist is rejected.
HlsByteRange placeRange(const ByteRangeSpec& spec, const SharedText& uri,
                        std::optional<OffsetTracker>& tracker, const char* changedResourceMessage) {
    std::int64_t offset = 0;
    if (spec.offset) {
        offset = *spec.offset;
    } else {
        if (!tracker || tracker->uri != uri) fail(changedResourceMessage);
        offset = tracker->nextOffset;
    }
    // Tested by subtraction, because computing offset plus length first could itself overflow.
    if (offset > kInt64Max - spec.length) fail("EXT-X-BYTERANGE overflows");
    tracker = OffsetTracker{uri, offset + spec.length};
    return HlsByteRange{spec.length, offset};
}

// Maps a key tag to one of three results: no encryption, AES-128 with a key URI, or a DRM key that
// records the method and format. An unsupported method is therefore not a parse error, and whoever
// uses the playlist has to look at the key's kind.
HlsKey parseKey(std::string_view text, const Url& baseURL) {
    const Attributes attributes = parseAttributes(text);
    const std::string* methodValue = find(attributes, "METHOD");
    // A tag without METHOD is read as NONE and so ends encryption for the segments after it.
    const std::string method = hlstext::asciiUppercased(methodValue ? *methodValue : "NONE");
    if (method == "NONE") return HlsKey::none();
    const std::string* formatValue = find(attributes, "KEYFORMAT");
    const std::string keyFormat = formatValue ? *formatValue : "identity";
    if (method != "AES-128" || hlstext::asciiLowercased(keyFormat) != "identity") {
        return HlsKey::drm(method, keyFormat);
    }
    const std::string* uri = find(attributes, "URI");
    if (!uri) fail("AES-128 key missing URI");
    std::optional<std::vector<std::uint8_t>> iv;
    if (const std::string* ivText = find(attributes, "IV")) {
        iv = parseHexIV(*ivText);
        // A broken IV is an error rather than an absent one, since a missing IV is a valid state
        // with its own meaning.
        if (!iv) fail("invalid AES-128 IV");
    }
    return HlsKey::aes128(resolve(*uri, baseURL), std::move(iv));
}

// An absent result means the entry is skipped, not that the playlist is bad: that covers other
// TYPE values and a missing TYPE or GROUP-ID. A URI that does not resolve to http or https still
// fails the whole parse.
std::optional<HlsRendition> rendition(const Attributes& attributes, const Url& baseURL) {
    const std::string* type = find(attributes, "TYPE");
    if (!type) return std::nullopt;
    HlsRendition result;
    if (*type == "AUDIO") {
        result.type = HlsRendition::Kind::audio;
    } else if (*type == "SUBTITLES") {
        result.type = HlsRendition::Kind::subtitles;
    } else {
        return std::nullopt;
    }
    const std::string* groupId = find(attributes, "GROUP-ID");
    if (!groupId) return std::nullopt;
    result.groupId = *groupId;
    if (const std::string* uri = find(attributes, "URI")) result.uri = resolve(*uri, baseURL);
    const std::string* name = find(attributes, "NAME");
    result.name = name ? *name : *groupId;
    result.language = optionalValue(attributes, "LANGUAGE");
    const std::string* isDefault = find(attributes, "DEFAULT");
    result.isDefault = isDefault && *isDefault == "YES";
    return result;
}

// Splits at "x" and needs exactly two non-empty parts: "1920x1080" gives 1920 by 1080, "1920x"
// gives nothing. An unreadable resolution leaves the variant without one and does not reject it.
std::optional<HlsResolution> parseResolution(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t x = text.find('x', start);
        const std::size_t end = x == std::string_view::npos ? text.size() : x;
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (x == std::string_view::npos) break;
        start = x + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto width = hlstext::readDecimalInteger(pieces[0]);
    const auto height = hlstext::readDecimalInteger(pieces[1]);
    if (!width || !height) return std::nullopt;
    return HlsResolution{*width, *height};
}

HlsVariant variant(const Attributes& attributes, std::string_view uriLine, const Url& baseURL) {
    HlsVariant result;
    result.uri = resolve(uriLine, baseURL);
    const std::string* bandwidth = find(attributes, "BANDWIDTH");
    // The average serves only when BANDWIDTH is missing. A BANDWIDTH that is present but
    // unreadable gives 0, without trying the average.
    if (!bandwidth) bandwidth = find(attributes, "AVERAGE-BANDWIDTH");
    if (bandwidth) result.bandwidth = hlstext::readDecimalInteger(*bandwidth).value_or(0);
    if (const std::string* resolution = find(attributes, "RESOLUTION")) {
        result.resolution = parseResolution(*resolution);
    }
    result.codecs = optionalValue(attributes, "CODECS");
    result.audioGroup = optionalValue(attributes, "AUDIO");
    result.subtitlesGroup = optionalValue(attributes, "SUBTITLES");
    return result;
}

// Pairs each stream tag with the next line that is not a tag or comment. Lines starting with "#"
// in between leave the pending tag in place, a second stream tag replaces the first, and a URI
// line with no tag before it is ignored.
HlsMaster parseMaster(std::string_view text, const Url& baseURL) {
    HlsMaster master;
    std::optional<Attributes> pending;
    PlaylistLineCursor lines = linesAfterHeader(text);
    while (const std::optional<std::string_view> next = lines.next()) {
        const std::string_view line = *next;
        if (startsWith(line, "#EXT-X-MEDIA:")) {
            if (auto r = rendition(parseAttributes(line.substr(13)), baseURL)) {
                master.renditions.push_back(std::move(*r));
            }
        } else if (startsWith(line, "#EXT-X-STREAM-INF:")) {
            pending = parseAttributes(line.substr(18));
        } else if (startsWith(line, "#")) {
            continue;
        } else if (pending) {
            master.variants.push_back(variant(*pending, line, baseURL));
            pending.reset();
        }
    }
    return master;
}

double parseDuration(std::string_view text) {
    // Leading commas are skipped, so both "9.5,title" and ",9.5,title" give 9.5; the title after
    // the number is not used.
    std::size_t start = text.find_first_not_of(',');
    if (start == std::string_view::npos) fail("invalid EXTINF duration");
    text.remove_prefix(start);
    const std::string_view durationText = text.substr(0, text.find(','));
    const auto value = hlstext::readFloatingPoint(durationText);
    // Infinity, NaN and negative values are refused, so later sums of durations stay meaningful.
    if (!value || !std::isfinite(*value) || *value < 0) fail("invalid EXTINF duration");
    return *value;
}

std::int64_t parseIntegerAtLeast(std::string_view text, std::int64_t minimum, const char* message) {
    const auto value = hlstext::readDecimalInteger(text);
    if (!value || *value < minimum) fail(message);
    return *value;
}

// Builds the segment list in one pass. The duration, byte range and discontinuity flag belong to
// the next URI line and are cleared once it takes them, while the key stays in force until another
// key tag replaces it.
HlsMedia parseMedia(std::string_view text, const Url& baseURL) {
    HlsMedia media;
    ReferenceResolver references(baseURL);
    SharedHlsKey currentKey;
    // Segments and maps continue their ranges separately, so a map's range between two segments
    // does not shift the second one's offset.
    std::optional<OffsetTracker> segmentTracker;
    std::optional<OffsetTracker> mapTracker;
    // A flag beside the value rather than std::optional<double>: g++ 12 at -O3
    // warns falsely that an engaged optional<double> may be uninitialised.
    double pendingDuration = 0;
    bool hasPendingDuration = false;
    std::optional<ByteRangeSpec> pendingRange;
    bool pendingDiscontinuity = false;

    // Growing the list by doubling would touch and copy about three times the
    // memory the result needs. Every segment takes at least two characters
    // (a name and a line break), so this bound holds without reading the
    // text twice; the part of it no segment uses is address space the
    // system never backs with memory.
    media.segments.reserve(std::min(text.size() / 2 + 1, HlsLimits::maxSegments));
    adviseLargePages(media.segments);

    PlaylistLineCursor lines = linesAfterHeader(text);
    while (const std::optional<std::string_view> next = lines.next()) {
        const std::string_view line = *next;
        // The tags are told apart by prefixes none of which begins another,
        // so the two lines every segment has are tested first.
        if (line.front() != '#') {
            HlsSegment segment;
            segment.uri = references.resolve(line);
            // A URI line without an EXTINF before it is accepted, with a duration of 0.
            segment.duration = hasPendingDuration ? pendingDuration : 0;
            if (pendingRange) {
                segment.byteRange = placeRange(*pendingRange, segment.uri, segmentTracker,
                                               "implicit EXT-X-BYTERANGE changed resource");
            } else {
                // A segment that takes the whole resource breaks the chain, and a later range
                // without an offset then fails instead of continuing from an older position.
                segmentTracker.reset();
            }
            // Checked before the push, so exactly maxSegments segments are accepted and the next
            // one fails.
            if (media.segments.size() >= HlsLimits::maxSegments) {
                fail("HLS media playlist exceeded " + std::to_string(HlsLimits::maxSegments) +
                     " segments");
            }
            segment.key = currentKey;
            segment.discontinuity = pendingDiscontinuity;
            media.segments.push_back(std::move(segment));
            pendingDuration = 0;
            hasPendingDuration = false;
            pendingRange.reset();
            pendingDiscontinuity = false;
        } else if (startsWith(line, "#EXTINF:")) {
            pendingDuration = parseDuration(line.substr(8));
            hasPendingDuration = true;
        } else if (startsWith(line, "#EXT-X-TARGETDURATION:")) {
            media.targetDuration =
                parseIntegerAtLeast(line.substr(22), 1, "invalid EXT-X-TARGETDURATION");
        } else if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
            media.mediaSequence =
                parseIntegerAtLeast(line.substr(22), 0, "invalid EXT-X-MEDIA-SEQUENCE");
        } else if (startsWith(line, "#EXT-X-PLAYLIST-TYPE:")) {
            media.playlistType = std::string(line.substr(21));
        } else if (line == "#EXT-X-ENDLIST") {
            media.hasEndList = true;
        } else if (startsWith(line, "#EXT-X-KEY:")) {
            currentKey = parseKey(line.substr(11), baseURL);
        } else if (startsWith(line, "#EXT-X-MAP:")) {
            const Attributes attributes = parseAttributes(line.substr(11));
            const std::string* uriText = find(attributes, "URI");
            if (!uriText) fail("EXT-X-MAP missing URI");
            // The map takes the key in force at its own tag; a key tag further down does not
            // change it.
            HlsMap candidate{references.resolve(*uriText), std::nullopt, currentKey};
            if (const std::string* range = find(attributes, "BYTERANGE")) {
                candidate.byteRange = placeRange(parseByteRange(*range), candidate.uri, mapTracker,
                                                 "implicit EXT-X-MAP BYTERANGE changed resource");
            } else {
                mapTracker.reset();
            }
            // The result has room for one map. Repeating the same one is harmless, but a different
            // one is refused, because segments carry no reference to the map they need.
            if (!media.map) {
                media.map = std::move(candidate);
            } else if (!(*media.map == candidate)) {
                throw EngineError::unsupported("multiple EXT-X-MAP changes");
            }
        } else if (startsWith(line, "#EXT-X-BYTERANGE:")) {
            pendingRange = parseByteRange(line.substr(17));
        } else if (line == "#EXT-X-DISCONTINUITY") {
            pendingDiscontinuity = true;
        }
    }

    // A range or duration still pending at the end describes a segment that never came, as in a
    // playlist that was cut short.
    if (pendingRange) fail("EXT-X-BYTERANGE missing media URI");
    if (hasPendingDuration) fail("EXTINF missing media URI");
    const auto count = static_cast<std::int64_t>(media.segments.size());
    // mediaSequence + count - 1 <= INT64_MAX, tested without overflowing.
    if (count > 0 && media.mediaSequence > kInt64Max - count + 1) {
        fail("EXT-X-MEDIA-SEQUENCE overflows segment numbering");
    }
    return media;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexDigit has accepted; anything else falls through to the last line
// and gives a meaningless value.
std::uint8_t hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
}

}  // namespace

HlsPlaylist parse(std::string_view text, const Url& baseURL) {
    // A byte order mark would otherwise be part of the first line and make the header comparison
    // fail.
    text = tavro::text::withoutByteOrderMark(text);
    PlaylistLineCursor lines(text);
    // Empty text yields no line at all, which also differs from the header and fails here.
    if (lines.next() != "#EXTM3U") fail("missing #EXTM3U");
    // A media playlist has no stream entry anywhere; only a text that has
    // the tag somewhere needs the line-by-line look.
    if (text.find("#EXT-X-STREAM-INF") == std::string_view::npos) return parseMedia(text, baseURL);
    // The search above also matches the tag inside a comment or a URI; only a line that begins
    // with it makes this a master playlist.
    while (const std::optional<std::string_view> line = lines.next()) {
        if (startsWith(*line, "#EXT-X-STREAM-INF")) return parseMaster(text, baseURL);
    }
    return parseMedia(text, baseURL);
}

// Takes an absolute reference as it is and resolves any other against the playlist's URL. The
// scheme is checked on the final result, so a relative reference is judged by the scheme of its
// base, and an absolute one with another scheme, such as "file", is refused.
Url resolve(std::string_view reference, const Url& baseURL) {
    std::optional<Url> result = Url::parse(reference);
    if (!result || !result->scheme || result->scheme->empty()) {
        // Url::resolve percent-encodes a text that is not a valid reference
        // (a space, say) and resolves it against the playlist's folder.
        result = baseURL.resolve(reference);
    }
    if (!result) fail("unsupported URL scheme");
    const std::string scheme = result->lowercasedScheme();
    if (scheme != "http" && scheme != "https") fail("unsupported URL scheme");
    return std::move(*result);
}

// Splits a tag's attribute list into names and values. METHOD=AES-128,URI="a,b" gives AES-128 and
// a,b: the quotes are dropped, and a comma between them does not end the value.
std::map<std::string, std::string> parseAttributes(std::string_view text) {
    Attributes attributes;
    std::size_t i = 0;
    while (true) {
        while (i < text.size()) {
            if (text[i] == ',') {
                ++i;
            } else if (const std::size_t n = hlstext::whitespaceLengthAt(text.substr(i))) {
                i += n;
            } else {
                break;
            }
        }
        const std::size_t equals = text.find('=', i);
        // Trailing text without an equals sign is dropped without an error.
        if (i >= text.size() || equals == std::string_view::npos) break;
        std::string name(text.substr(i, equals - i));
        i = equals + 1;
        std::string value;
        if (i >= text.size()) {
            // "NAME=" at the end: an empty value.
        } else if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                // A quote that is never closed takes the rest of the text as its value.
                value = std::string(text.substr(i + 1));
                i = text.size();
            } else {
                value = std::string(text.substr(i + 1, close - i - 1));
                i = close + 1;
            }
        } else {
            const std::size_t comma = text.find(',', i);
            const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
            value = std::string(text.substr(i, end - i));
            i = end;
        }
        // When a name occurs twice, the later value replaces the earlier one.
        attributes[std::move(name)] = std::move(value);
    }
    return attributes;
}

// Gives 16 bytes from up to 32 hexadecimal digits with an optional 0x prefix. The length is tested
// after the prefix is removed, so "0x" alone counts as empty and is rejected.
std::optional<std::vector<std::uint8_t>> parseHexIV(std::string_view text) {
    text = hlstext::trimWhitespace(text);
    if (startsWith(text, "0x") || startsWith(text, "0X")) text.remove_prefix(2);
    if (text.empty() || text.size() > 32) return std::nullopt;
    for (const char c : text) {
        if (!isHexDigit(c)) return std::nullopt;
    }
    // Zeros go in front, so a short text keeps its numeric value: "0x1" becomes fifteen zero bytes
    // followed by 1.
    const std::string digits = std::string(32 - text.size(), '0') + std::string(text);
    std::vector<std::uint8_t> iv(16);
    for (std::size_t k = 0; k < 16; ++k) {
        // Each byte takes two digits, the high half first; "1f" gives 1 * 16 + 15 = 31.
        iv[k] = static_cast<std::uint8_t>(hexValue(digits[2 * k]) << 4 | hexValue(digits[2 * k + 1]));
    }
    return iv;
}

}  // namespace tavro::HlsParser
