/*
 * Provides waits that really block, return at once, or only move manual clocks, plus the
 * conversion from floating-point seconds to a wait. The conversion saturates to the same maximum
 * that the blocking wait takes as "until stopped". The manual variant guards its record and its
 * hook with one mutex, but moves the clocks and calls the hook outside it.
 */
#include "core/runtime/sleeper.h"

#include <algorithm>
#include <cstdint>

#include "core/util/cancellation.h"
#include "core/util/clock.h"

namespace tavro {

std::chrono::nanoseconds sleepDuration(double seconds) {
    // Negated so that not-a-number, which fails every comparison, gives zero as well.
    if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
    const double nanos = seconds * 1e9;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    // Must precede the cast, which is undefined for values out of range: 1e10 seconds is 1e19
    // nanoseconds, above the limit of about 9.22e18, and gives max.
    if (nanos >= limit) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

void TaskSleeper::sleep(std::chrono::nanoseconds duration, std::stop_token token) {
    if (duration == std::chrono::nanoseconds::max()) {
        // A deadline this far out would overflow the steady clock; wait in
        // long steps until the stop comes instead.
        while (sleepFor(token, std::chrono::hours(24))) {
        }
        return;
    }
    sleepFor(token, duration);
}

void NoSleeper::sleep(std::chrono::nanoseconds, std::stop_token) {}

ManualSleeper::ManualSleeper(ManualMonotonicClock* monotonic, ManualWallClock* wall)
    : monotonic_(monotonic), wall_(wall) {}

void ManualSleeper::sleep(std::chrono::nanoseconds duration, std::stop_token) {
    std::function<void(std::chrono::nanoseconds)> hook;
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(duration);
        // Copied so that it runs after the unlock; a hook may then call sleeps() or setOnSleep()
        // without deadlock.
        hook = onSleep_;
    }
    const auto by = std::max(duration, std::chrono::nanoseconds::zero());
    if (monotonic_) monotonic_->advance(by);
    if (wall_) wall_->advance(by);
    if (hook) hook(duration);
}

std::vector<std::chrono::nanoseconds> ManualSleeper::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::chrono::nanoseconds ManualSleeper::total() const {
    std::lock_guard lock(mutex_);
    std::chrono::nanoseconds sum{0};
    for (const auto s : sleeps_) {
        if (s <= std::chrono::nanoseconds::zero()) continue;
        // Compares by subtraction because sum + s could overflow; sum never goes below zero, so
        // the subtraction cannot.
        if (s > std::chrono::nanoseconds::max() - sum) return std::chrono::nanoseconds::max();
        sum += s;
    }
    return sum;
}

void ManualSleeper::setOnSleep(std::function<void(std::chrono::nanoseconds)> onSleep) {
    std::lock_guard lock(mutex_);
    onSleep_ = std::move(onSleep);
}

}  // namespace tavro
