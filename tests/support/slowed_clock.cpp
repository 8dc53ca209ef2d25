/*
 * Divides real time by a factor held at 1 or more: at factor 10, thirty seconds read as three.
 */
#include "tests/support/slowed_clock.h"

#include <algorithm>

namespace tavro::testkit {

SlowedClock::SlowedClock(int factor) : factor_(std::max(factor, 1)) {}

std::chrono::nanoseconds SlowedClock::now() const { return real_.now() / factor_; }

}  // namespace tavro::testkit
