#pragma once
// A later start's side of the hand-over: connects to the running instance's
// socket, checks that the same user is listening there, sends its arguments
// and waits for the acknowledgement. The running instance may still be
// starting (it holds the lock before it listens), so a missing or refusing
// socket is tried again until the wait ends.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/hand_over_message.h"

namespace tavro {

namespace HandOverTiming {
// How long a later start waits, in all, for the running instance to take
// its arguments.
inline constexpr std::chrono::milliseconds wait{10'000};
inline constexpr std::chrono::milliseconds retryPause{50};
// How long a later start waits for a handed-over action's reply once the
// running instance has it: the action waits up to 15 s for the queue to be
// restored, and handing a link to the queue may ask the network.
inline constexpr std::chrono::milliseconds actionReply{180'000};
}  // namespace HandOverTiming

namespace InstanceHandOver {
// Returns once the running instance answered: exit status 0 and no output
// when it took the arguments, else its refusal (a non-zero status and the
// sentence in errorOutput). Throws SingleInstanceError: socketPathTooLong,
// or notAnswering when the wait ended first, the peer is another user, the
// arguments break the message limits, the answer is unreadable or the
// connection broke.
HandOverReply send(const std::filesystem::path& socket, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds wait = HandOverTiming::wait);

// Hands a shortcut action over and returns the running instance's reply.
// Connecting and sending have `wait`; the reply then has `replyWait`.
// Throws SingleInstanceError as send() does, notAnswering also for a reply
// that is missing, malformed or too long.
HandOverReply sendAction(const std::filesystem::path& socket, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds wait = HandOverTiming::wait,
                         std::chrono::milliseconds replyWait = HandOverTiming::actionReply);
}  // namespace InstanceHandOver

}  // namespace tavro
