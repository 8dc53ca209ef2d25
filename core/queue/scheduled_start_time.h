#pragma once
// Start times of saved downloads as the user types and reads them: a local
// wall-clock date ("YYYY-MM-DD") and time ("HH:mm") in a named time zone,
// against the instant the queue stores (whole seconds since 1970 UTC).
// Always the Gregorian calendar and ASCII digits, whatever the user's
// settings. Pure functions: they hold no state and touch no files.
//
// Time zones come from the ICU time-zone database; an identifier it does
// not know stands for a zone at UTC.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::ScheduledStartTime {

// The accepted instants: one second after 1970 up to 9999-12-31 23:59:59 UTC.
inline constexpr std::int64_t earliestInstant = 1;
inline constexpr std::int64_t latestInstant = 253'402'300'799;

struct Fields {
    std::string date;  // "yyyy-MM-dd"
    std::string time;  // "HH:mm"
    bool operator==(const Fields&) const = default;
};

// The instants at which the local `date` and `time` occur in `timeZone`, in
// ascending order: one for an ordinary time, two for a time the zone repeats
// when its clocks go back (the earlier is the first occurrence). Throws
// EngineError badManifest with the sentence the editor shows for a malformed
// text, a calendar date that does not exist, and a local time the zone skips
// (or that lies outside the accepted instants).
std::vector<std::int64_t> resolve(std::string_view date, std::string_view time, std::string_view timeZone);

// The date and time texts of an instant in `timeZone`, for editing.
// Whole seconds: a clock of finer ticks cannot reach the year 9999.
Fields fields(std::chrono::sys_seconds at, std::string_view timeZone);

// "2031-01-15 09:30 · America/New_York · UTC−05:00" (a negative offset has
// the minus sign U+2212).
std::string label(std::int64_t at, std::string_view timeZone);

}  // namespace tavro::ScheduledStartTime
