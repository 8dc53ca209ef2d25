/*
 * Turns local wall-clock text in a named zone into whole UTC seconds and back, using ICU. There is
 * no direct inverse from local time to UTC, so resolve reads the text as if it were UTC, gathers
 * the offsets the zone uses around that point, and keeps the candidates that convert back to the
 * same text. No survivor means the time is refused; two mean the clocks repeat it. fields and
 * label go the easy way, from instant to text. Each call builds its own zone and calendar objects,
 * so calls share nothing.
 */
#include "core/queue/scheduled_start_time.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

#include "core/model/engine_error.h"

namespace tavro::ScheduledStartTime {
namespace {

// UTC offsets stay below a day, so the real instant of a local time lies well inside this distance
// of the same reading taken as UTC.
constexpr std::int64_t window = 172'800;  // 48 hours either side
const char* const formatMessage = "Enter a date as YYYY-MM-DD and a 24-hour time as HH:mm.";
const char* const noSuchDate = "That calendar date does not exist. Choose a valid date.";

struct Wall {
    int year, month, day, hour, minute, second;
    // Compares all six components; both round-trip checks in resolve depend on it.
    bool operator==(const Wall&) const = default;
};

// The caller owns the zone ICU creates. For an unknown identifier ICU returns a zone with GMT
// rules rather than null, which is why callers dereference the result unchecked.
std::unique_ptr<icu::TimeZone> zoneNamed(std::string_view identifier) {
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(identifier.data(),
                                                                                    static_cast<int32_t>(identifier.size())))));
}

std::string zoneId(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
}

UDate millis(std::int64_t seconds) { return static_cast<UDate>(seconds) * 1000.0; }

// The zone's whole offset from UTC at the instant, in seconds.
std::int64_t offsetAt(const icu::TimeZone& zone, std::int64_t seconds) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0;
    int32_t dst = 0;
    // The false says the time given is UTC, not local. ICU reports the standard offset and the
    // daylight-saving part apart, in milliseconds: New York in summer gives -18,000,000 and
    // 3,600,000, together -14,400 seconds.
    zone.getOffset(millis(seconds), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (static_cast<std::int64_t>(raw) + dst) / 1000;
}

// The decimal value of exactly `length` ASCII digits, else nothing.
std::optional<int> digits(std::string_view piece, std::size_t length) {
    // The exact length refuses "1" where "01" is wanted, and with at most four digits asked for
    // the int cannot overflow.
    if (piece.size() != length) return std::nullopt;
    int value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The pieces between every separator, empty ones kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // "2031-01-" gives "2031", "01" and "", and an empty text gives one empty piece, so a missing
    // part reaches digits and fails there. The pieces are views into the text and must not outlive
    // it.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// The wall components of an instant in the zone's Gregorian calendar.
std::optional<Wall> wallAt(const icu::TimeZone& zone, std::int64_t seconds) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zone, icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return std::nullopt;
    // Purely Gregorian, also before 1582 (never reached from 1970 on).
    calendar.setGregorianChange(-1e300, status);
    calendar.setTime(millis(seconds), status);
    // ICU counts months from 0, hence the +1. Its calls do nothing once the status holds a
    // failure, so one check after all six reads is enough.
    Wall wall{calendar.get(UCAL_EXTENDED_YEAR, status), calendar.get(UCAL_MONTH, status) + 1,
              calendar.get(UCAL_DATE, status),          calendar.get(UCAL_HOUR_OF_DAY, status),
              calendar.get(UCAL_MINUTE, status),        calendar.get(UCAL_SECOND, status)};
    if (U_FAILURE(status)) return std::nullopt;
    return wall;
}

}  // namespace

std::vector<std::int64_t> resolve(std::string_view date, std::string_view time, std::string_view timeZone) {
    const auto dateParts = split(date, '-');
    const auto timeParts = split(time, ':');
    // The counts are checked first because the lines below index the pieces directly.
    if (dateParts.size() != 3 || timeParts.size() != 2) throw EngineError::badManifest(formatMessage);
    const auto year = digits(dateParts[0], 4);
    const auto month = digits(dateParts[1], 2);
    const auto day = digits(dateParts[2], 2);
    const auto hour = digits(timeParts[0], 2);
    const auto minute = digits(timeParts[1], 2);
    // The empty checks come before the dereferences and short-circuit them. A day up to 31 passes
    // for any month here; whether the month has that day is settled by the calendar below.
    if (!year || !month || !day || !hour || !minute || *year < 1970 || *year > 9999 || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59)
        throw EngineError::badManifest(formatMessage);

    const Wall wall{*year, *month, *day, *hour, *minute, 0};
    // ICU keeps ownership of the zone getGMT returns, so the unique_ptr must hold a clone.
    const auto gmt = std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
    // The wall time read at UTC; a date the calendar rolls over into the
    // next month does not exist.
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar utc(*gmt, icu::Locale::getRoot(), status);
    utc.setGregorianChange(-1e300, status);
    // A new calendar starts at the current time, and the set call below leaves the milliseconds
    // alone; clear removes them.
    utc.clear();
    // The calendar is lenient: February 30 becomes March 1 or 2 instead of an error.
    utc.set(wall.year, wall.month - 1, wall.day, wall.hour, wall.minute, 0);
    const UDate wallMillis = utc.getTime(status);
    if (U_FAILURE(status)) throw EngineError::badManifest(noSuchDate);
    const auto w = static_cast<std::int64_t>(wallMillis / 1000.0);
    // The rolled-over date reads back as a March day and differs from the typed one. A failed
    // conversion gives an empty optional, which also differs and is refused.
    if (wallAt(*gmt, w) != wall) throw EngineError::badManifest(noSuchDate);

    const auto zone = zoneNamed(timeZone);
    // The offset in force cannot be looked up yet, since that needs the instant being sought.
    // Sampling both ends of the window gives the offsets before and after a nearby change; the set
    // merges equal ones.
    std::set<std::int64_t> offsets{offsetAt(*zone, w - window), offsetAt(*zone, w + window)};
    // Transitions can be listed only through BasicTimeZone; for another kind of zone the two
    // samples above have to do.
    if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(zone.get())) {
        std::int64_t cursor = w - window;
        icu::TimeZoneTransition transition;
        while (basic->getNextTransition(millis(cursor), false, transition)) {
            const auto at = static_cast<std::int64_t>(transition.getTime() / 1000.0);
            if (at > w + window) break;
            // The second before a change and the change itself give the offsets on either side, so
            // one in force only briefly between two changes inside the window is also tried.
            offsets.insert(offsetAt(*zone, at - 1));
            offsets.insert(offsetAt(*zone, at));
            // Moves at least one second forward each round, so the loop ends even if a transition
            // is reported at or before the cursor.
            cursor = std::max(at, cursor) + 1;
        }
    }

    std::set<std::int64_t> instants;
    for (const std::int64_t offset : offsets) {
        // Local time is UTC plus offset, so 09:30 at -18,000 seconds becomes 14:30 UTC.
        const std::int64_t candidate = w - offset;
        if (candidate < earliestInstant || candidate > latestInstant) continue;
        // Keeps a candidate only if the zone really shows the typed time then. When New York goes
        // back, 01:30 gives 05:30 and 06:30 UTC, and both pass. When it goes forward, 02:30 gives
        // 06:30 and 07:30 UTC, which read 01:30 and 03:30, so neither does.
        if (wallAt(*zone, candidate) == wall) instants.insert(candidate);
    }
    if (instants.empty())
        throw EngineError::badManifest("That local time does not exist in " + zoneId(*zone) +
                                       ", for example during a daylight-saving change. Choose another time.");
    return {instants.begin(), instants.end()};
}

Fields fields(std::chrono::sys_seconds at, std::string_view timeZone) {
    const auto zone = zoneNamed(timeZone);
    const std::int64_t seconds = at.time_since_epoch().count();
    const auto format = [&](const char* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        // The POSIX locale keeps the digits ASCII whatever the user's settings.
        icu::SimpleDateFormat formatter(icu::UnicodeString(pattern), icu::Locale("en_US_POSIX"), status);
        auto* calendar = new icu::GregorianCalendar(*zone, icu::Locale("en_US_POSIX"), status);
        calendar->setGregorianChange(-1e300, status);
        // The formatter takes ownership of the calendar, so it is not deleted here. The calendar
        // also carries the zone; without it the text would be in the process's default zone.
        formatter.adoptCalendar(calendar);
        icu::UnicodeString text;
        formatter.format(millis(seconds), text);
        std::string result;
        text.toUTF8String(result);
        return result;
    };
    return Fields{format("yyyy-MM-dd"), format("HH:mm")};
}

std::string label(std::int64_t at, std::string_view timeZone) {
    const auto zone = zoneNamed(timeZone);
    const Fields text = fields(std::chrono::sys_seconds(std::chrono::seconds(at)), timeZone);
    const std::int64_t offset = offsetAt(*zone, at);
    // The sign is printed separately, so the digits need the absolute value: -12,600 gives 3 hours
    // and 1,800 / 60 = 30 minutes, shown as "−03:30". Seconds left over in an offset are dropped.
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    std::array<char, 32> hoursMinutes{};
    std::snprintf(hoursMinutes.data(), hoursMinutes.size(), "%02lld:%02lld", static_cast<long long>(magnitude / 3600),
                  static_cast<long long>(magnitude % 3600 / 60));
    return text.date + " " + text.time + " \u00B7 " + zoneId(*zone) + " \u00B7 UTC" + (offset < 0 ? "\u2212" : "+") +
           hoursMinutes.data();
}

}  // namespace tavro::ScheduledStartTime
