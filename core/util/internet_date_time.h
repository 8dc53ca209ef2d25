#pragma once
// The one reader and writer of the date-times that state files keep:
// ISO 8601 internet date-times with whole seconds ("2024-05-01T09:30:00Z").
// The reader is strict so that a file means one thing: exactly
// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or a "+hh:mm" / "-hh:mm" offset,
// upper-case designators, a real calendar day, hours 00-23, minutes and
// seconds 00-59 (no leap second), offsets up to 23:59, and nothing else: no
// fractional seconds, no lower-case "t" or "z", no space, no week or ordinal
// dates, no surrounding white space. The instant itself lies in the years
// 0000 to 9999 in UTC, so whatever is read can be written back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// The instant the text names, in UTC; absent for any other form.
std::optional<std::chrono::sys_seconds> parseInternetDateTime(std::string_view text);

// The instant in UTC with "Z": the form the reader takes back unchanged.
// Throws std::out_of_range for an instant outside the years 0000 to 9999,
// which the form cannot write.
std::string formatInternetDateTime(std::chrono::sys_seconds instant);

}  // namespace tavro
