#pragma once
// The small text rules shared by the playlist reader and track choice. Work is
// done on UTF-8 bytes: every tag, attribute name and separator is ASCII, and
// the few non-ASCII characters that matter (line and space separators) are
// recognised by their encodings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::hlstext {

// Cuts text at LF, CR, CR LF, VT, FF, NEL, U+2028 and U+2029, trims each piece
// of spaces and tabs (see trimSpacesAndTabs) and drops the empty ones.
std::vector<std::string_view> playlistLines(std::string_view text);

// The same lines one at a time, none of them kept: a playlist of 100,000
// segments has twice as many lines, and the reader walks them more than once.
class PlaylistLineCursor {
public:
    explicit PlaylistLineCursor(std::string_view text) : text_(text) {}
    // The next line, or none after the last.
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// Trims U+0009 and every Unicode space separator (Zs) from both ends.
std::string_view trimSpacesAndTabs(std::string_view text);

// Trims Unicode white space, line breaks included, from both ends.
std::string_view trimWhitespace(std::string_view text);

// Byte length of the Unicode white-space character at the start of `text`,
// or 0 when it does not start with one.
std::size_t whitespaceLengthAt(std::string_view text);

// An optional "+" or "-" and one or more ASCII digits, nothing else, within
// signed 64-bit range.
std::optional<std::int64_t> readDecimalInteger(std::string_view text);

// A C-locale strtod reading that consumes the whole text and does not start
// with white space or NUL. Infinity and NaN read; the caller judges them.
std::optional<double> readFloatingPoint(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
std::string asciiUppercased(std::string_view text);
std::string asciiLowercased(std::string_view text);

}  // namespace tavro::hlstext
