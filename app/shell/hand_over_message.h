#pragma once
// What a later start of Tavro hands to the one already running: its
// command-line arguments, as one JSON line {"arguments":[...]} ended by a
// newline. The running instance answers "ok" and a newline once it has
// taken them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

namespace HandOverLimits {
// A line longer than this is refused unread.
inline constexpr std::size_t maximumLineBytes = 64 * 1024;
inline constexpr std::size_t maximumArguments = 256;
}  // namespace HandOverLimits

namespace HandOverMessage {
inline constexpr std::string_view acknowledgement = "ok\n";

// The line, newline included. Arguments that are not UTF-8 are carried with
// their invalid bytes replaced (U+FFFD). Absent when the result would break
// the limits.
std::optional<std::string> encode(const std::vector<std::string>& arguments);

// The arguments of one line (without its newline). Absent for anything but
// an object whose "arguments" is an array of at most maximumArguments texts,
// and for a line longer than maximumLineBytes. Unknown keys are ignored.
std::optional<std::vector<std::string>> decode(std::string_view line);
}  // namespace HandOverMessage

}  // namespace tavro
