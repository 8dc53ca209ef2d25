#pragma once
// Base64 in the two alphabets of RFC 4648: the standard one (section 4) with
// "=" padding, and the URL-safe one (section 5) without padding. Decoding is
// strict: no white space, no stray characters, padding only where it belongs.

#include <optional>
#include <string>
#include <string_view>

namespace tavro::base64 {

// Standard alphabet, padded to a multiple of four characters.
std::string encode(std::string_view bytes);
// URL-safe alphabet ("-" and "_"), without "=" padding.
std::string encodeURL(std::string_view bytes);

// Standard alphabet with its padding. Absent for a length that is not a
// multiple of four, a character outside the alphabet, or "=" anywhere but
// the last one or two places. Unused low bits of the last character are not
// checked here; callers that need the one canonical text encode again and
// compare.
std::optional<std::string> decode(std::string_view text);

}  // namespace tavro::base64
