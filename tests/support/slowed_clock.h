#pragma once
// A monotonic clock that runs slower than real time. A limit that exists
// for a stuck child (a probe's ten seconds) then still ends a stuck one in
// a test, while a real tool that is merely slow on a loaded machine finishes
// well inside it.

#include <chrono>

#include "core/util/clock.h"

namespace tavro::testkit {

class SlowedClock final : public MonotonicClock {
public:
    // `factor` real seconds make one second of this clock.
    explicit SlowedClock(int factor);
    std::chrono::nanoseconds now() const override;

private:
    int factor_;
    SteadyClock real_;
};

}  // namespace tavro::testkit
