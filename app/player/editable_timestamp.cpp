#include "app/player/editable_timestamp.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tavro::EditableTimestamp {

namespace {

// The largest value format() splits; beyond it (far beyond any media) the
// whole seconds would no longer fit their 64-bit count.
constexpr double maximumSeconds = 9.2e18;

std::string twoDigits(std::int64_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02d", static_cast<int>(value));
    return text;
}

locale_t cLocale() {
    // Made once and kept for the life of the process, as the C library's
    // own locales are.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One piece as the C library reads a number in the C locale; the whole
// piece must be the number.
std::optional<double> readPiece(std::string_view piece) {
    if (piece.empty() || isCSpace(piece.front())) return std::nullopt;
    const std::string text(piece);  // strtod needs the terminating NUL
    if (text.find('\0') != std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, cLocale());
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isCSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isCSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string format(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "0:00";
    seconds = std::min(seconds, maximumSeconds);
    const bool withTenths = seconds - std::trunc(seconds) >= 0.05;
    // Rounded once, to tenths, before hours, minutes and seconds are taken
    // apart, so a carry reaches the minutes and hours. The rounding is the
    // C library's own (the exact value of the double, ties to even), the
    // one a "%.1f" would give.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 1);
    const std::string_view rounded(text, static_cast<std::size_t>(written.ptr - text));
    const auto point = rounded.find('.');
    std::int64_t total = 0;
    std::from_chars(rounded.data(), rounded.data() + point, total);
    const char tenth = rounded[point + 1];
    if (!withTenths) total = static_cast<std::int64_t>(std::trunc(seconds));
    std::string secondsField = twoDigits(total % 60);
    if (withTenths) secondsField += std::string(".") + tenth;
    const std::int64_t minutes = total % 3600 / 60;
    if (total < 3600) return std::to_string(minutes) + ":" + secondsField;
    return std::to_string(total / 3600) + ":" + twoDigits(minutes) + ":" + secondsField;
}

std::optional<double> parse(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::vector<double> pieces;
    for (;;) {
        const auto colon = text.find(':');
        const auto value = readPiece(text.substr(0, colon));
        if (!value) return std::nullopt;
        pieces.push_back(*value);
        if (pieces.size() > 3) return std::nullopt;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    for (double piece : pieces) {
        if (!std::isfinite(piece) || piece < 0) return std::nullopt;
    }
    // Every piece after the first is a part of the next larger unit.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i] >= 60) return std::nullopt;
    }
    double result = 0;
    for (double piece : pieces) result = result * 60 + piece;
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

}  // namespace tavro::EditableTimestamp
