/*
 * Converts between strict date-time text and whole seconds in UTC. The reader checks the length
 * first, then digits and separators, then ranges and the calendar, and only then applies the
 * offset. Reader and writer hold the UTC year to the same limits, so what one accepts the other
 * can handle.
 */
#include "core/util/internet_date_time.h"

#include <cstdio>
#include <stdexcept>

namespace tavro {
namespace {
using namespace std::chrono;

// Exactly two or four ASCII digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Checked before any character is read, so a field running past the end is absent rather than
    // read out of bounds.
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isAt(std::string_view text, std::size_t at, char expected) {
    return at < text.size() && text[at] == expected;
}

}  // namespace

std::optional<sys_seconds> parseInternetDateTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS is 19 characters; then "Z" or "+hh:mm".
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    const auto y = digits(text, 0, 4);
    const auto mo = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2);
    const auto mi = digits(text, 14, 2);
    const auto s = digits(text, 17, 2);
    // Every field must be present before the range checks below dereference it.
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    if (!isAt(text, 4, '-') || !isAt(text, 7, '-') || !isAt(text, 10, 'T') || !isAt(text, 13, ':') ||
        !isAt(text, 16, ':')) {
        return std::nullopt;
    }
    if (*h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // Refuses days the month lacks, such as 2023-02-29.
    if (!date.ok()) return std::nullopt;

    seconds offset{0};
    if (text.size() == 20) {
        if (text[19] != 'Z') return std::nullopt;
    } else {
        const char sign = text[19];
        if (sign != '+' && sign != '-') return std::nullopt;
        const auto oh = digits(text, 20, 2);
        const auto om = digits(text, 23, 2);
        if (!oh || !om || !isAt(text, 22, ':') || *oh > 23 || *om > 59) return std::nullopt;
        // For "09:30:00+02:00" the offset is 7200 seconds, and subtracting it below gives 07:30:00
        // UTC.
        offset = hours(*oh) + minutes(*om);
        if (sign == '-') offset = -offset;
    }
    // The local time minus its offset from UTC is the instant. An offset
    // can carry it out of the writable years, and the file would then hold a
    // date that cannot be written back.
    const sys_seconds instant = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) - offset;
    // The year is taken after the offset is applied: "0000-01-01T00:00:00+01:00" falls in year -1
    // and is refused.
    const int utcYear = static_cast<int>(year_month_day{floor<days>(instant)}.year());
    if (utcYear < 0 || utcYear > 9999) return std::nullopt;
    return instant;
}

std::string formatInternetDateTime(sys_seconds instant) {
    // Rounds down rather than toward zero, so the time of day is never negative: one second before
    // 1970 is day -1 plus 86399 seconds, written 1969-12-31T23:59:59Z.
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    if (y < 0 || y > 9999) throw std::out_of_range("date-time outside the years 0000 to 9999");
    const hh_mm_ss time{instant - day};
    // The year check above keeps the text at 20 characters, which fit with the closing NUL.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return buffer;
}

}  // namespace tavro
