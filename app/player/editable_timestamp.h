#pragma once
// The times of the trim sheet's start and end fields: what the sheet writes
// into them (a chapter's range, the probed duration) and how it reads what
// the user typed. Both work in the C locale whatever the desktop's language,
// and without Qt, so the parser can be fuzzed alone.

#include <optional>
#include <string>
#include <string_view>

namespace tavro::EditableTimestamp {

// "M:SS" below an hour, else "H:MM:SS", with one decimal on the seconds when
// the value's fraction is at least 0.05 ("1:23.5"). The value is rounded to
// tenths before it is split, so 59.96 reads "1:00.0" (which parse() takes
// back), never "0:60.0". Not finite or below zero: "0:00". Values beyond
// what whole tenths of a second can count in 64 bits show that largest count.
std::string format(double seconds);

// Seconds, "M:S" or "H:M:S" (each piece a C-locale floating-point number,
// fractions allowed; minutes and seconds of a longer form below 60; minutes
// of "M:S" unbounded); white space around the whole text is ignored, inside
// it is not. Absent for anything else, for a negative and for a value that
// is not finite.
std::optional<double> parse(std::string_view text);

}  // namespace tavro::EditableTimestamp
