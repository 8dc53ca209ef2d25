/*
 * Keeps a hand-advanced time and a count of its readings under one mutex, and wakes waiters at
 * each reading.
 */
#include "tests/support/observed_clock.h"

namespace tavro::testkit {

std::chrono::nanoseconds ObservedClock::now() const {
    std::lock_guard lock(mutex_);
    ++readings_;
    read_.notify_all();
    return now_;
}

void ObservedClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}

std::int64_t ObservedClock::readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
}

bool ObservedClock::awaitReadings(std::int64_t count, const std::function<bool()>& ended) const {
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::unique_lock lock(mutex_);
    // Earlier readings do not count: after 5 readings, a count of 2 waits for the 7th.
    const std::int64_t target = readings_ + count;
    while (readings_ < target) {
        if (std::chrono::steady_clock::now() >= giveUpAt) return false;
        // Unlocked, so the callback may read this clock without deadlocking.
        lock.unlock();
        const bool over = ended && ended();
        lock.lock();
        // Readings may have arrived meanwhile.
        if (over && readings_ < target) return false;
        read_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tavro::testkit
