#pragma once
// Unicode text helpers on ICU. Text is UTF-8 in std::string; invalid UTF-8
// sequences are treated as U+FFFD by every function here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::text {

// Full Unicode case mapping in the root locale ("ß" upper-cases to "SS").
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);

// Decodes to Unicode scalars.
std::u32string scalars(std::string_view s);
std::string fromScalars(std::u32string_view s);
bool isValidUtf8(std::string_view s);
// Every byte below 0x80.
bool isAscii(std::string_view s);
// The text without one leading UTF-8 byte-order mark (EF BB BF), which some
// servers put in front of a playlist or manifest; nothing else is touched.
std::string_view withoutByteOrderMark(std::string_view s);

// General categories.
bool isLetterMarkOrNumber(char32_t c);  // L*, M*, N*
bool isControlOrFormat(char32_t c);     // Cc, Cf
bool isSeparator(char32_t c);           // Zs, Zl, Zp
bool isWhitespace(char32_t c);          // Unicode White_Space
bool isNewline(char32_t c);             // LF VT FF CR NEL LS PS

// Lower-cases, then keeps only letters, marks and numbers: "X-Api-Key" -> "xapikey".
std::string normalizedKey(std::string_view s);

// Trims Unicode white space and newlines from both ends.
std::string trimmed(std::string_view s);
// Trims only spaces and tabs from both ends.
std::string trimmedSpacesAndTabs(std::string_view s);

// Lengths in the units the formats count.
std::size_t utf16Length(std::string_view s);
std::size_t scalarCount(std::string_view s);
std::size_t graphemeCount(std::string_view s);  // user-perceived characters
// The first `count` user-perceived characters.
std::string graphemePrefix(std::string_view s, std::size_t count);
// The text when it has at most `maxBytes` UTF-8 bytes; else its longest run
// of whole user-perceived characters from the start that fits those bytes.
// The bytes kept are the text's own (invalid sequences are not rewritten).
std::string graphemePrefixWithinBytes(std::string_view s, std::size_t maxBytes);

// Canonical composition (NFC): canonically equivalent texts become equal.
std::string canonicallyComposed(std::string_view s);
// Whether `a` sorts before `b` by Unicode scalar values after canonical
// composition (byte order for ASCII).
bool canonicalLess(std::string_view a, std::string_view b);

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);

// Numeric-aware, case-insensitive comparison as file browsers sort names
// ("file 2" before "file 10"). Negative, zero or positive.
int compareNumeric(std::string_view a, std::string_view b);

}  // namespace tavro::text
