/*
 * Trims, classifies, case-maps and compares UTF-8 text by Unicode character rather than by byte.
 * Trimming and the control check decode through scalars() and test ICU general categories;
 * trimming then encodes what is left back to UTF-8. Case mapping and comparison go through a
 * UTF-16 icu::UnicodeString instead. No state is kept between calls.
 */
#include "core/model/name_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tavro::nametext {

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves i past the sequence even when it is malformed, so the loop always ends; c is then
        // negative. "a\xFFb" gives three scalars: a, U+FFFD, b.
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

namespace {

std::string fromScalars(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        uint8_t buffer[4];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
        if (error) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
    }
    return out;
}

// Drops whole scalars, so a multi-byte space is never cut in half. Malformed bytes come back as
// U+FFFD even if nothing is trimmed; text that is all dropped gives an empty string.
template <class Predicate>
std::string trim(std::string_view text, Predicate drop) {
    const std::u32string s = scalars(text);
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && drop(s[begin])) ++begin;
    while (end > begin && drop(s[end - 1])) --end;
    return fromScalars(std::u32string_view(s).substr(begin, end - begin));
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
    // These are category Cc, so the separator test below would miss them.
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isPlainWhitespace(char32_t c) {
    return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isControl(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsControl(std::string_view text) {
    for (char32_t c : scalars(text)) {
        if (isControl(c)) return true;
    }
    return false;
}

std::string trimWhitespaceAndNewlines(std::string_view text) { return trim(text, isWhitespaceOrNewline); }

std::string trimPlainWhitespace(std::string_view text) { return trim(text, isPlainWhitespace); }

std::string uppercased(std::string_view text) {
    icu::UnicodeString s = toUnicode(text);
    // The root locale keeps the result independent of the user's language: Turkish rules would
    // turn "i" into "İ". The length can change, as "ß" becomes "SS".
    s.toUpper(icu::Locale::getRoot());
    return toUtf8(s);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString s = toUnicode(text);
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // Folding can match texts of different lengths, such as "Straße" and "STRASSE".
    return toUnicode(a).caseCompare(toUnicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace tavro::nametext
