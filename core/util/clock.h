#pragma once
// Injectable clocks. Time-based logic takes one of these so tests can move
// time by hand instead of waiting.

#include <chrono>
#include <mutex>

namespace tavro {

// Monotonic time as a duration since an arbitrary origin.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::chrono::nanoseconds now() const = 0;
};

// CLOCK_MONOTONIC: does not advance while the machine sleeps.
class SteadyClock final : public MonotonicClock {
public:
    std::chrono::nanoseconds now() const override;
};

// CLOCK_BOOTTIME: keeps counting through suspend.
class BootClock final : public MonotonicClock {
public:
    std::chrono::nanoseconds now() const override;
};

// Wall-clock time for dates written to files and logs.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemWallClock final : public WallClock {
public:
    std::chrono::system_clock::time_point now() const override;
};

// Test substitutes: time moves only when told.
class ManualMonotonicClock final : public MonotonicClock {
public:
    std::chrono::nanoseconds now() const override;
    void advance(std::chrono::nanoseconds by);
    void set(std::chrono::nanoseconds to);

private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds now_{0};
};

class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(std::chrono::system_clock::time_point start = {});
    std::chrono::system_clock::time_point now() const override;
    void advance(std::chrono::nanoseconds by);
    void set(std::chrono::system_clock::time_point to);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
};

}  // namespace tavro
