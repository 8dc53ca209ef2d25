/*
 * Lets blocking code stop early through a std::stop_token, either by a direct check or by a wait
 * that a stop request interrupts.
 */
#include "core/util/cancellation.h"

#include <condition_variable>
#include <mutex>

namespace tavro {

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError();
}

bool sleepFor(const std::stop_token& token, std::chrono::nanoseconds duration) {
    // Comes before the duration check, so a stopped token reports cancellation even for a zero or
    // negative duration.
    if (token.stop_requested()) return false;
    if (duration <= std::chrono::nanoseconds::zero()) return true;
    // Local, because no other thread notifies `wake`: only the deadline or the stop request ends
    // the wait, and the constant false predicate sends spurious wake-ups back to waiting.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // wait_until with a stop token returns early (false-y predicate) once stop is requested.
    wake.wait_until(lock, token, deadline, [] { return false; });
    // Asks the token again, so a stop that arrives just as the time runs out still counts as
    // cancelled.
    return !token.stop_requested();
}

void sleepOrThrow(const std::stop_token& token, std::chrono::nanoseconds duration) {
    if (!sleepFor(token, duration)) throw CancellationError();
}

}  // namespace tavro
