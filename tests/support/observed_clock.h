#pragma once
// A manual monotonic clock that counts how often it is read. Code that polls
// reads its clock once a turn, so a test can wait for two more readings to
// know the code has looked again since something happened, instead of
// sleeping for a guessed while that a loaded machine overruns.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/util/clock.h"

namespace tavro::testkit {

class ObservedClock final : public MonotonicClock {
public:
    std::chrono::nanoseconds now() const override;
    void advance(std::chrono::nanoseconds by);
    std::int64_t readings() const;
    // Waits until the clock has been read `count` more times from now. False
    // when `ended` answers true first (the reader will not read again) or
    // after a minute.
    bool awaitReadings(std::int64_t count, const std::function<bool()>& ended) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable read_;
    mutable std::int64_t readings_ = 0;
    std::chrono::nanoseconds now_{0};
};

}  // namespace tavro::testkit
