/*
 * Reads time from the operating system for the real clocks and from a stored value for the manual
 * ones. The two real monotonic clocks share one helper and differ only in the clock id they pass
 * it. Each manual clock guards its value with its own mutex, so one thread can move time while
 * another reads it.
 */
#include "core/util/clock.h"

#include <time.h>

namespace tavro {
namespace {
std::chrono::nanoseconds readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
}  // namespace

std::chrono::nanoseconds SteadyClock::now() const { return readClock(CLOCK_MONOTONIC); }
std::chrono::nanoseconds BootClock::now() const { return readClock(CLOCK_BOOTTIME); }

std::chrono::system_clock::time_point SystemWallClock::now() const {
    return std::chrono::system_clock::now();
}

std::chrono::nanoseconds ManualMonotonicClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}
void ManualMonotonicClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
}
void ManualMonotonicClock::set(std::chrono::nanoseconds to) {
    std::lock_guard lock(mutex_);
    now_ = to;
}

ManualWallClock::ManualWallClock(std::chrono::system_clock::time_point start) : now_(start) {}
std::chrono::system_clock::time_point ManualWallClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}
void ManualWallClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    // The wall clock's tick may be coarser than a nanosecond, so the step is converted explicitly;
    // a fraction of a tick is dropped.
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}
void ManualWallClock::set(std::chrono::system_clock::time_point to) {
    std::lock_guard lock(mutex_);
    now_ = to;
}

}  // namespace tavro
