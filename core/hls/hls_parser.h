#pragma once
// Reads the text of an HLS playlist into the playlist records. A fixed dialect
// is read under hard limits: tags it does not handle and comments are read
// past, everything it does read is checked, and the first violation is thrown
// as an EngineError; nothing partial is ever returned.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hls/hls_playlist.h"
#include "core/util/url.h"

namespace tavro {

namespace HlsLimits {
// The most segments one media playlist may hold.
inline constexpr std::size_t maxSegments = 100000;
}  // namespace HlsLimits

namespace HlsParser {

// `baseURL` is the URL the text was fetched from; every reference in the
// playlist is resolved against it. One leading UTF-8 byte-order mark is
// dropped.
HlsPlaylist parse(std::string_view text, const Url& baseURL);

// The system's one rule for making manifest references absolute: an absolute
// reference is taken as it is, anything else is resolved against the base by
// RFC 3986 (a text that is not a valid reference is percent-encoded first).
// Only http and https results are accepted ("unsupported URL scheme").
Url resolve(std::string_view reference, const Url& baseURL);

// An attribute list ("NAME=value,NAME2=\"quoted, value\""). Names are kept as
// written; quoted values lose their quotes; a later duplicate wins. Never
// fails.
std::map<std::string, std::string> parseAttributes(std::string_view text);

// A 1 to 32 digit hexadecimal IV, optionally prefixed "0x", right-aligned in
// 16 bytes; none when the text is not such a number.
std::optional<std::vector<std::uint8_t>> parseHexIV(std::string_view text);

}  // namespace HlsParser
}  // namespace tavro
