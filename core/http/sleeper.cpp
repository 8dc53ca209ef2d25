/*
 * Turns a wait in seconds into a real pause, no pause, or a recorded step of manual clocks. The
 * real and the manual sleeper share one conversion, so zero and oversized waits follow the same
 * rules in both. The manual one locks only its list and hook, and moves the clocks after releasing
 * the lock.
 */
#include "core/http/sleeper.h"

#include <cmath>
#include <limits>

#include "core/util/cancellation.h"
#include "core/util/clock.h"

namespace tavro {

std::chrono::nanoseconds sleepDuration(double seconds) {
    // The negated test also catches not-a-number, for which every comparison is false.
    if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
    const double nanos = seconds * 1e9;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    // This has to precede the cast, since converting a double outside the 64-bit range is
    // undefined.
    if (nanos >= limit) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

void TaskSleeper::sleep(double seconds, std::stop_token token) {
    const auto duration = sleepDuration(seconds);
    if (duration == std::chrono::nanoseconds::max()) {
        // Waiting for a stop that may never come would outlive any deadline
        // computation below; wait in long steps instead.
        while (sleepFor(token, std::chrono::hours(24))) {
        }
        return;
    }
    sleepFor(token, duration);
}

void NoSleeper::sleep(double, std::stop_token) {}

ManualSleeper::ManualSleeper(ManualMonotonicClock* monotonic, ManualWallClock* wall)
    : monotonic_(monotonic), wall_(wall) {}

void ManualSleeper::sleep(double seconds, std::stop_token) {
    std::function<void(double)> hook;
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(seconds);
        // Copied so that the hook can call sleeps() or setOnSleep() without deadlocking.
        hook = onSleep_;
    }
    const auto by = sleepDuration(seconds);
    if (monotonic_) monotonic_->advance(by);
    if (wall_) wall_->advance(by);
    if (hook) hook(seconds);
}

std::vector<double> ManualSleeper::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

double ManualSleeper::totalSeconds() const {
    std::lock_guard lock(mutex_);
    double total = 0;
    for (double s : sleeps_) total += s;
    return total;
}

void ManualSleeper::setOnSleep(std::function<void(double)> onSleep) {
    std::lock_guard lock(mutex_);
    onSleep_ = std::move(onSleep);
}

}  // namespace tavro
