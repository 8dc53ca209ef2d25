#pragma once
// HTTP dates in the three forms a recipient must read: the preferred
// "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete "Sunday, 06-Nov-94 08:49:37
// GMT" and asctime's "Sun Nov  6 08:49:37 1994". Parsed by hand, so the
// process locale and time zone play no part.

#include <chrono>
#include <optional>
#include <string_view>

namespace tavro {

// `now` decides the century of a two-digit year: a year that would lie more
// than 50 years after `now` is taken from the century before. A date later
// than the clock can hold (about the year 2262) reads as its last instant,
// one earlier than it can hold (about 1677) as its first: far future and
// long past keep their order.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text,
                                                                   std::chrono::system_clock::time_point now);

}  // namespace tavro
