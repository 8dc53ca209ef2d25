/*
 * Splits the text at blanks and offers the words to three parsers in turn. They demand six, four
 * and five words respectively, so no text can satisfy two of them. Each parser checks its fields
 * and yields nothing on a mismatch, while a full set of fields goes to assemble, which checks the
 * calendar day and clamps the instant to the clock's range. Only the form with a two-digit year
 * needs the current time.
 */
#include "core/http/http_date.h"

#include <array>
#include <vector>

#include "core/http/http_headers.h"

namespace tavro {
namespace {
using namespace std::chrono;

constexpr std::array<std::string_view, 7> shortDays{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> longDays{"monday", "tuesday", "wednesday", "thursday",
                                                   "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& names) {
    for (auto name : names) {
        if (ascii::equalsIgnoringCase(word, name)) return true;
    }
    return false;
}

// Months count from 1, so "Nov" at index 10 gives 11.
std::optional<unsigned> monthNumber(std::string_view word) {
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (ascii::equalsIgnoringCase(word, months[i])) return static_cast<unsigned>(i + 1);
    }
    return std::nullopt;
}

// Exactly `minDigits` to `maxDigits` decimal digits.
std::optional<int> digits(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
    // The length limit also keeps the sum below from overflowing, since callers allow four digits
    // at most. Signs and blanks fail the digit test.
    if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The returned views point into the caller's text, which must outlive them. Runs of blanks count
// as one separator, so the padded day in "Nov  6" still yields two words.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        // After trailing blanks both positions stand at the end, and no empty word is added.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

struct TimeOfDay {
    int hour, minute, second;
};

std::optional<TimeOfDay> timeOfDay(std::string_view text) {
    // The fixed width must be checked first: it makes the indexing and the three substr calls
    // valid. "8:49:37" is refused for its missing zero.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    const auto h = digits(text.substr(0, 2), 2, 2);
    const auto m = digits(text.substr(3, 2), 2, 2);
    const auto s = digits(text.substr(6, 2), 2, 2);
    // A leap second written as 60 is refused.
    if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
    return TimeOfDay{*h, *m, *s};
}

// Unlike day and month names, the zone must be in capitals.
bool isGMT(std::string_view zone) { return zone == "GMT" || zone == "UTC"; }

std::optional<system_clock::time_point> assemble(int y, unsigned m, int d, const TimeOfDay& t) {
    if (d < 1 || d > 31) return std::nullopt;
    const year_month_day date{year{y}, month{m}, day{static_cast<unsigned>(d)}};
    // Catches days the month lacks, such as 31 April, or 29 February outside a leap year.
    if (!date.ok()) return std::nullopt;
    // Every year 0 to 9999 fits in seconds, but the clock's own unit holds
    // only about 292 years either side of 1970: range-check in seconds
    // before converting, so a far date is a far date and not a wrapped one.
    const sys_seconds instant = sys_days(date) + hours(t.hour) + minutes(t.minute) + seconds(t.second);
    // Both limits are rounded inward to whole seconds, so an instant that passes the two tests
    // converts to the clock's finer unit without overflow.
    constexpr auto latest = floor<seconds>(system_clock::time_point::max());
    constexpr auto earliest = ceil<seconds>(system_clock::time_point::min());
    if (instant > latest) return system_clock::time_point::max();
    if (instant < earliest) return system_clock::time_point::min();
    return system_clock::time_point(instant);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<system_clock::time_point> preferred(const std::vector<std::string_view>& w) {
    // The weekday need only be a known name; it is not compared with the date. The size test comes
    // before the reads of the last character and the first three.
    if (w.size() != 6 || w[0].size() != 4 || w[0].back() != ',' || !isOneOf(w[0].substr(0, 3), shortDays)) {
        return std::nullopt;
    }
    const auto d = digits(w[1], 1, 2);
    const auto m = monthNumber(w[2]);
    const auto y = digits(w[3], 4, 4);
    const auto t = timeOfDay(w[4]);
    if (!d || !m || !y || !t || !isGMT(w[5])) return std::nullopt;
    return assemble(*y, *m, *d, *t);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<system_clock::time_point> obsolete(const std::vector<std::string_view>& w, system_clock::time_point now) {
    if (w.size() != 4 || w[0].size() < 2 || w[0].back() != ',' ||
        !isOneOf(w[0].substr(0, w[0].size() - 1), longDays)) {
        return std::nullopt;
    }
    const auto date = w[1];
    // Positions count from the end because the day may have one or two digits: in "06-Nov-94",
    // nine characters long, the hyphens stand at 2 and 6; in "6-Nov-94" at 1 and 5.
    if (date.size() < 8 || date[date.size() - 7] != '-' || date[date.size() - 3] != '-') return std::nullopt;
    const auto d = digits(date.substr(0, date.size() - 7), 1, 2);
    const auto m = monthNumber(date.substr(date.size() - 6, 3));
    const auto yy = digits(date.substr(date.size() - 2), 2, 2);
    const auto t = timeOfDay(w[2]);
    if (!d || !m || !yy || !t || !isGMT(w[3])) return std::nullopt;
    const int currentYear = static_cast<int>(year_month_day(floor<days>(now)).year());
    // The year starts in the current century. With 2024 as the current year, 94 becomes 2094,
    // which is past 2074 and so drops to 1994, while 30 stays 2030.
    int y = currentYear - currentYear % 100 + *yy;
    if (y > currentYear + 50) y -= 100;
    return assemble(y, *m, *d, *t);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<system_clock::time_point> asctimeForm(const std::vector<std::string_view>& w) {
    // This form carries no zone word; its time is taken as UTC like the others.
    if (w.size() != 5 || !isOneOf(w[0], shortDays)) return std::nullopt;
    const auto m = monthNumber(w[1]);
    const auto d = digits(w[2], 1, 2);
    const auto t = timeOfDay(w[3]);
    const auto y = digits(w[4], 4, 4);
    if (!m || !d || !t || !y) return std::nullopt;
    return assemble(*y, *m, *d, *t);
}
}  // namespace

std::optional<system_clock::time_point> parseHTTPDate(std::string_view text, system_clock::time_point now) {
    const auto w = words(text);
    if (auto date = preferred(w)) return date;
    if (auto date = obsolete(w, now)) return date;
    return asctimeForm(w);
}

}  // namespace tavro
