/*
 * Covers the conversion of seconds into a wait, and three ways to spend that wait: blocking the
 * thread, moving manual clocks, or returning immediately. The blocking sleeper is tested with real
 * time and stop tokens, the manual one by what it records and how far its clocks move. Checks on
 * real time use a lower bound or a very loose upper one, so a slow machine does not fail them.
 */
#include "core/runtime/sleeper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/util/clock.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

TEST(SleeperTest, SecondsBecomeWholeNanosecondsAndSaturate) {
    struct Case {
        double seconds;
        nanoseconds expected;
    };
    // NaN counts as no wait, like a negative number. Infinity and 1e300 lie beyond the nanosecond
    // range and are clamped to its end, while 1e-10 s is a tenth of a nanosecond and becomes zero.
    const std::vector<Case> cases{
        {0, nanoseconds::zero()},
        {-1, nanoseconds::zero()},
        {std::nan(""), nanoseconds::zero()},
        {1.5, milliseconds(1500)},
        {0.25, milliseconds(250)},
        {1e-10, nanoseconds::zero()},  // truncated, not rounded
        {std::numeric_limits<double>::infinity(), nanoseconds::max()},
        {1e300, nanoseconds::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(sleepDuration(c.seconds), c.expected) << c.seconds;
}

TEST(SleeperTest, TaskSleeperReturnsWithoutErrorWhenStopped) {
    TaskSleeper sleeper;
    // A default token can never be stopped, so only the duration can end these two sleeps.
    sleeper.sleep(nanoseconds::zero(), {});
    sleeper.sleep(-seconds(1), {});

    std::stop_source before;
    before.request_stop();
    EXPECT_NO_THROW(sleeper.sleep(hours(1), before.get_token()));

    // Stopped from another thread while it waits (or just before): it wakes.
    for (const nanoseconds wait : {nanoseconds(hours(1)), nanoseconds::max()}) {
        // The longest possible wait is included because adding it to a current time would
        // overflow.
        std::stop_source stop;
        // Declared after the stop source, so it is joined before the source goes away.
        std::jthread stopper([&] { stop.request_stop(); });
        EXPECT_NO_THROW(sleeper.sleep(wait, stop.get_token()));
        EXPECT_TRUE(stop.stop_requested());
    }
}

TEST(SleeperTest, TaskSleeperWaitsAtLeastTheDuration) {
    TaskSleeper sleeper;
    SteadyClock clock;
    const auto started = clock.now();
    sleeper.sleep(milliseconds(5), {});
    EXPECT_GE(clock.now() - started, milliseconds(5));
}

TEST(SleeperTest, ManualSleeperMovesItsClocksInsteadOfWaiting) {
    ManualMonotonicClock monotonic;
    ManualWallClock wall;
    ManualSleeper sleeper(&monotonic, &wall);
    std::vector<nanoseconds> seen;
    sleeper.setOnSleep([&](nanoseconds wait) {
        seen.push_back(wait);
        EXPECT_GE(monotonic.now(), wait);  // the clocks moved before the hook
    });
    sleeper.sleep(milliseconds(1500), {});
    sleeper.sleep(milliseconds(250), {});
    sleeper.sleep(-seconds(3), {});  // recorded, but time never goes back
    EXPECT_EQ(sleeper.sleeps(), (std::vector<nanoseconds>{milliseconds(1500), milliseconds(250), -seconds(3)}));
    EXPECT_EQ(seen, sleeper.sleeps());
    // The negative sleep adds nothing: 1500 + 250 = 1750 ms.
    EXPECT_EQ(sleeper.total(), milliseconds(1750));
    EXPECT_EQ(monotonic.now(), milliseconds(1750));
    EXPECT_EQ(wall.now().time_since_epoch(), milliseconds(1750));
}

TEST(SleeperTest, NoSleeperReturnsAtOnce) {
    NoSleeper sleeper;
    SteadyClock clock;
    const auto started = clock.now();
    sleeper.sleep(hours(24), {});
    EXPECT_LT(clock.now() - started, hours(1));
}

}  // namespace
}  // namespace tavro
