#pragma once
// What a later start of Tavro hands to the one already running: its
// command-line arguments, as one JSON line {"arguments":[...]} ended by a
// newline. The running instance answers "ok" and a newline once it has
// taken them, or, when it did not, a reply line as an action's (below)
// whose error output says why.
//
// A shortcut action that needs the running application's downloads is sent
// as {"action":true,"arguments":[...]}; the running instance runs it and
// answers with one line {"exitStatus":N,"output":"...","errorOutput":"..."}
// (at most maximumReplyBytes), then closes the connection.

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
// The longest action reply line, newline included; the text of an action
// is a sentence or two.
inline constexpr std::size_t maximumReplyBytes = 64 * 1024;
}  // namespace HandOverLimits

// What a handed-over action left: its exit status and what it printed.
struct HandOverReply {
    int exitStatus = 0;
    std::string output;
    std::string errorOutput;

    bool operator==(const HandOverReply&) const = default;
};

struct HandOverRequest {
    std::vector<std::string> arguments;
    bool action = false;  // the sender waits for a HandOverReply

    bool operator==(const HandOverRequest&) const = default;
};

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

// The same with the action flag: encodeAction adds "action":true, and
// decodeRequest reads it (absent or false: an ordinary hand-over; anything
// but a Boolean: refused).
std::optional<std::string> encodeAction(const std::vector<std::string>& arguments);
std::optional<HandOverRequest> decodeRequest(std::string_view line);

// The reply line, newline included. Output that would break the limit is
// cut, with the last complete UTF-8 character kept, so a reply always fits.
std::string encodeReply(const HandOverReply& reply);
// Absent unless `line` (without its newline) is such an object with an
// integer exitStatus from 0 to 255 and two texts.
std::optional<HandOverReply> decodeReply(std::string_view line);
}  // namespace HandOverMessage

}  // namespace tavro
