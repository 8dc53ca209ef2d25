#include "core/hls/hls_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace tavro::hlstext {
namespace {

// Byte length of the line break at the start of `text`, or 0. CR LF counts
// as one break.
std::size_t lineBreakLengthAt(std::string_view text) {
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == '\r') return text.size() > 1 && text[1] == '\n' ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C) return 1;
    if (c == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) == 0x85) return 2;
    if (c == 0xE2 && text.size() > 2 && static_cast<unsigned char>(text[1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(text[2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
    }
    return 0;
}

// A byte that can neither be nor start a space or tab of any kind.
bool isPlainEdge(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c != ' ' && c != '\t' && c < 0x80;
}

// Byte length of a tab or space separator (Zs) at the start of `text`, or 0.
std::size_t spaceOrTabLengthAt(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && text.size() > 1 && b(1) == 0xA0) return 2;  // U+00A0
    if (text.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xAF)) {
        return b(2) >= 0x80 ? 3 : 0;  // U+2000..U+200A, U+202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// The same tests at the end of the text: the length of the trailing
// character when it matches, else 0.
template <class Test>
std::size_t lengthAtEnd(std::string_view text, Test test) {
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
        const std::string_view tail = text.substr(text.size() - n);
        if (test(tail) == n) return n;
    }
    return 0;
}

template <class Test>
std::string_view trimWith(std::string_view text, Test test) {
    while (const std::size_t n = test(text)) text.remove_prefix(n);
    while (const std::size_t n = lengthAtEnd(text, test)) text.remove_suffix(n);
    return text;
}

// The value of "digits[.digits]" with at most 15 digits, else none.
std::optional<double> shortPlainDecimal(std::string_view text) {
    static constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t mantissa = 0;
    int digits = 0;
    int decimals = -1;  // digits after the point; -1 before it
    for (const char c : text) {
        if (c == '.') {
            if (decimals >= 0) return std::nullopt;
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9' || ++digits > 15) return std::nullopt;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        if (decimals >= 0) ++decimals;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<double>(mantissa) / powersOfTen[std::max(decimals, 0)];
}

locale_t cLocale() {
    // Created once and never freed: strtod_l needs a live C locale, and the
    // process-wide locale may be changed by an embedding application.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::size_t whitespaceLengthAt(std::string_view text) {
    if (const std::size_t n = lineBreakLengthAt(text)) return n;
    return spaceOrTabLengthAt(text);
}

std::vector<std::string_view> playlistLines(std::string_view text) {
    std::vector<std::string_view> lines;
    PlaylistLineCursor cursor(text);
    while (const auto line = cursor.next()) lines.push_back(*line);
    return lines;
}

namespace {

// The bytes a line break can start with; every other byte is skipped
// without a closer look.
constexpr auto breakStarts = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D, 0xC2, 0xE2}) table[c] = true;
    return table;
}();

}  // namespace

std::optional<std::string_view> PlaylistLineCursor::next() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t size = text_.size();
    while (position_ <= size) {
        const std::size_t start = position_;
        std::size_t end = start;
        std::size_t breakLength = 0;
        while (end < size) {
            if (breakStarts[bytes[end]]) {
                breakLength = lineBreakLengthAt(text_.substr(end));
                if (breakLength != 0) break;
            }
            ++end;
        }
        // Past the end once the last piece is taken, with or without a break.
        position_ = breakLength != 0 ? end + breakLength : size + 1;
        std::string_view line = text_.substr(start, end - start);
        // Nearly every line starts and ends with a plain character.
        if (!line.empty() && (!isPlainEdge(line.front()) || !isPlainEdge(line.back()))) {
            line = trimSpacesAndTabs(line);
        }
        if (!line.empty()) return line;
    }
    return std::nullopt;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    return trimWith(text, spaceOrTabLengthAt);
}

std::string_view trimWhitespace(std::string_view text) {
    return trimWith(text, whitespaceLengthAt);
}

std::optional<std::int64_t> readDecimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate negatively so that the most negative value reads too.
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_sub_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    if (negative) return value;
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

std::optional<double> readFloatingPoint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first == 0 || first == ' ' || (first >= 0x09 && first <= 0x0D) ||
        whitespaceLengthAt(text) != 0) {
        return std::nullopt;
    }
    // Plain decimals ("10", "9.009"), nearly every duration a playlist
    // holds, read without a copy. With at most 15 digits and 22 decimals the
    // digits and the power of ten are both exact doubles, so their quotient
    // is rounded once, exactly as strtod rounds.
    if (const auto exact = shortPlainDecimal(text)) return exact;
    // Longer ones: from_chars rounds them as strtod does.
    // Signs, exponents, hexadecimal and words take strtod's own path.
    if (text.size() <= 32 && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
        std::count(text.begin(), text.end(), '.') <= 1 && text != ".") {
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size()) return value;
    }
    const std::string copy(text);  // strtod needs a terminated string
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string asciiUppercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace tavro::hlstext
