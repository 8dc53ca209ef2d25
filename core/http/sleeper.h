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
    // Returns after about `seconds`. A stopped token ends the wait early
    // without an error: the caller checks cancellation itself. Zero, negative
    // and not-a-number durations return at once; an infinite one waits until
    // the token is stopped.
    virtual void sleep(double seconds, std::stop_token token) = 0;
};

// Really waits, waking as soon as the token is stopped.
class TaskSleeper final : public Sleeper {
public:
    void sleep(double seconds, std::stop_token token) override;
};

// Returns at once.
class NoSleeper final : public Sleeper {
public:
    void sleep(double seconds, std::stop_token token) override;
};

// Test substitute: records every requested wait and moves the attached manual
// clocks forward by it instead of waiting. `onSleep` runs after the clocks
// moved, for tests that act in the middle of a wait (cancel it, say).
class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(ManualMonotonicClock* monotonic = nullptr, ManualWallClock* wall = nullptr);

    void sleep(double seconds, std::stop_token token) override;

    std::vector<double> sleeps() const;
    double totalSeconds() const;
    void setOnSleep(std::function<void(double seconds)> onSleep);

private:
    ManualMonotonicClock* monotonic_;
    ManualWallClock* wall_;
    mutable std::mutex mutex_;
    std::vector<double> sleeps_;
    std::function<void(double)> onSleep_;
};

// Seconds as whole nanoseconds, truncated; negative and not-a-number give 0
// and anything too large for the count saturates.
std::chrono::nanoseconds sleepDuration(double seconds);

}  // namespace tavro
