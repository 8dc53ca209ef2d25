#pragma once
// The wait between retries and behind the bandwidth limiter, injectable so
// that tests move time by hand instead of waiting.

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace tavro {

class ManualMonotonicClock;
class ManualWallClock;

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Returns after about `duration`. A stopped token ends the wait early
    // without an error: the caller checks cancellation itself. Zero and
    // negative durations return at once; `nanoseconds::max()` waits until the
    // token is stopped.
    virtual void sleep(std::chrono::nanoseconds duration, std::stop_token token) = 0;
};

// Really waits, waking as soon as the token is stopped.
class TaskSleeper final : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token token) override;
};

// Returns at once.
class NoSleeper final : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token token) override;
};

// Test substitute: records every requested wait and moves the attached manual
// clocks forward by it instead of waiting (a negative wait moves them by
// nothing). `onSleep` runs after the clocks moved, for tests that act in the
// middle of a wait (cancel it, say).
class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(ManualMonotonicClock* monotonic = nullptr, ManualWallClock* wall = nullptr);

    void sleep(std::chrono::nanoseconds duration, std::stop_token token) override;

    std::vector<std::chrono::nanoseconds> sleeps() const;
    // The sum of the recorded waits, saturating.
    std::chrono::nanoseconds total() const;
    void setOnSleep(std::function<void(std::chrono::nanoseconds)> onSleep);

private:
    ManualMonotonicClock* monotonic_;
    ManualWallClock* wall_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::function<void(std::chrono::nanoseconds)> onSleep_;
};

// Seconds from a calculation in floating point as a wait: whole nanoseconds,
// truncated; negative and not-a-number give 0, and anything too large for the
// count (infinity included) saturates to `nanoseconds::max()`.
std::chrono::nanoseconds sleepDuration(double seconds);

}  // namespace tavro
