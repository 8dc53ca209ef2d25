#include "core/util/cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/util/clock.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono_literals;

TEST(CancellationTest, SleepWakesWhenStopped) {
    std::stop_source source;
    const auto start = std::chrono::steady_clock::now();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    EXPECT_FALSE(sleepFor(source.get_token(), 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_THROW(throwIfCancelled(source.get_token()), CancellationError);
    EXPECT_THROW(sleepOrThrow(source.get_token(), 1ms), CancellationError);
}

TEST(CancellationTest, SleepRunsItsCourseWithoutStop) {
    std::stop_source source;
    EXPECT_TRUE(sleepFor(source.get_token(), 10ms));
    EXPECT_TRUE(sleepFor(source.get_token(), 0ms));
    EXPECT_NO_THROW(throwIfCancelled(source.get_token()));
}

TEST(ClockTest, ManualClocksMoveOnlyWhenTold) {
    ManualMonotonicClock clock;
    EXPECT_EQ(clock.now(), 0ns);
    clock.advance(3s);
    EXPECT_EQ(clock.now(), 3s);
    BootClock boot;
    SteadyClock steady;
    EXPECT_GT(boot.now(), 0ns);
    EXPECT_GE(steady.now() + 1s, steady.now());
}

}  // namespace
}  // namespace tavro
