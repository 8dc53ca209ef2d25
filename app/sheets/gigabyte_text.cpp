/*
 * Turns typed gigabyte text into a byte count and a byte count back into text. Formatting rounds,
 * so readCapField() first compares a field with the text it was filled with and parses only when
 * the two differ.
 */
#include "app/sheets/gigabyte_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tavro {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The C locale, whatever the application set for the user's.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

}  // namespace

GigabyteInput parseGigabytesInput(std::string_view text) {
    // A string_view need not end in a null character, which strtod_l relies on.
    const std::string number(trimmed(text));
    if (number.empty()) return {};
    // strtod would skip leading space of its own; there is none left here.
    char* end = nullptr;
    const double gigabytes = strtod_l(number.c_str(), &end, cLocale());
    // Text left over, as in "5 GB", fails the end test, and "1e999" overflows to infinity.
    if (end != number.c_str() + number.size() || !std::isfinite(gigabytes) || !(gigabytes > 0))
        return {.valid = false, .bytes = std::nullopt};
    const double bytes = std::round(gigabytes * static_cast<double>(GigabyteText::bytesPerGigabyte));
    // 2^63 and above does not fit; the double comparison is exact there.
    if (!(bytes < 9'223'372'036'854'775'808.0)) return {.valid = false, .bytes = std::nullopt};
    return {.valid = true, .bytes = static_cast<std::int64_t>(bytes)};
}

std::string formatGigabytesInput(std::int64_t bytes) {
    const double gigabytes = static_cast<double>(bytes) / static_cast<double>(GigabyteText::bytesPerGigabyte);
    const double whole = std::round(gigabytes);
    // The largest count has ten digits before the point, so 64 characters suffice and the error
    // code is not read.
    std::array<char, 64> buffer{};
    std::to_chars_result written;
    // 1.5 gives "1.50", while 10,000,000 bytes, about 0.0093, gives "0", a text that parsing would
    // refuse.
    if (std::fabs(whole - gigabytes) < 0.01)
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), whole, std::chars_format::fixed, 0);
    else
        written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), gigabytes, std::chars_format::fixed, 2);
    return std::string(buffer.data(), written.ptr);
}

GigabyteInput readCapField(std::string_view text, const std::optional<ShownCap>& shown) {
    // 5 GiB plus one byte shows as "5" and, left alone, still returns 5,368,709,121.
    if (shown && trimmed(text) == trimmed(shown->text)) return {.valid = true, .bytes = shown->bytes};
    return parseGigabytesInput(text);
}

}  // namespace tavro
