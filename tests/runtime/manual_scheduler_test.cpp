/*
 * Pins down the order and the clock readings at which ManualScheduler runs tasks while a test
 * moves time by hand. Tasks run inside advance() or runDue(), and those made by record() append
 * their name and the current reading, so comparing one list checks order and time together. Other
 * tasks schedule, cancel or throw from within a step, and the last test moves a shared clock
 * behind the scheduler's back.
 */
#include "core/runtime/manual_scheduler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

struct Ran {
    std::string name;
    nanoseconds at;
    bool operator==(const Ran&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Ran. A run of "a" at 100 ms prints as a@100000000.
void PrintTo(const Ran& ran, std::ostream* out) { *out << ran.name << "@" << ran.at.count(); }

class ManualSchedulerTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    std::vector<Ran> ran;

    Scheduler::Task record(std::string name) {
        return [this, name] { ran.push_back({name, scheduler.clock().now()}); };
    }
};

TEST_F(ManualSchedulerTest, AdvanceRunsWhatFallsDueInDueOrderAtItsTime) {
    scheduler.runAfter(milliseconds(300), record("c"));
    scheduler.runAfter(milliseconds(100), record("a"));
    scheduler.runAt(milliseconds(200), record("b1"));
    scheduler.runAt(milliseconds(200), record("b2"));  // same time: scheduling order
    scheduler.runAfter(seconds(5), record("later"));

    scheduler.advance(milliseconds(250));
    EXPECT_EQ(ran, (std::vector<Ran>{{"a", milliseconds(100)}, {"b1", milliseconds(200)}, {"b2", milliseconds(200)}}));
    EXPECT_EQ(scheduler.clock().now(), milliseconds(250));
    // Left over are "c" at 300 ms and "later" at 5 s.
    EXPECT_EQ(scheduler.pendingCount(), 2u);
    EXPECT_EQ(scheduler.nextDue(), milliseconds(300));

    ran.clear();
    scheduler.advance(milliseconds(50));  // exactly at the due time
    EXPECT_EQ(ran, (std::vector<Ran>{{"c", milliseconds(300)}}));
}

TEST_F(ManualSchedulerTest, TasksScheduledByTasksRunWhenTheyFallDueWithinTheStep) {
    // A poll every 60 s that re-arms itself, as the subscription poller does.
    int polls = 0;
    std::function<void()> poll = [&] {
        ++polls;
        // The delay has to count from the reading at this run, not from the end of the step.
        // Otherwise the long step below would re-arm for 240 s after its first run, and polls
        // would stop at 2 instead of 4.
        scheduler.runAfter(seconds(60), poll);
    };
    scheduler.runAfter(nanoseconds::zero(), poll);
    scheduler.runDue();
    EXPECT_EQ(polls, 1);
    scheduler.advance(seconds(59));
    EXPECT_EQ(polls, 1);
    scheduler.advance(seconds(1) + seconds(120));  // 60, 120 and 180 s
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(scheduler.clock().now(), seconds(180));
    EXPECT_EQ(scheduler.pendingCount(), 1u);
}

TEST_F(ManualSchedulerTest, CancelForgetsOnlyWhatHasNotStarted) {
    const auto kept = scheduler.runAfter(milliseconds(10), record("kept"));
    const auto dropped = scheduler.runAfter(milliseconds(10), record("dropped"));
    Scheduler::TaskId self = 0;
    bool cancelSelf = true;
    // The id is known only after runAfter() returns, so the task reads it by reference when it
    // runs. cancelSelf starts as true, so a false afterwards proves that the task ran and was
    // refused.
    self = scheduler.runAfter(milliseconds(20), [&] { cancelSelf = scheduler.cancel(self); });

    EXPECT_TRUE(scheduler.cancel(dropped));
    EXPECT_FALSE(scheduler.cancel(dropped));
    EXPECT_FALSE(scheduler.cancel(0));
    scheduler.advance(seconds(1));
    EXPECT_EQ(ran, (std::vector<Ran>{{"kept", milliseconds(10)}}));
    EXPECT_FALSE(scheduler.cancel(kept));  // done
    EXPECT_FALSE(cancelSelf);               // running
}

TEST_F(ManualSchedulerTest, DueTimesOutsideTheStepAndTheClock) {
    scheduler.advance(seconds(10));
    // A time already past runs at the next chance, without moving time back.
    scheduler.runAt(seconds(2), record("overdue"));
    scheduler.runAfter(-seconds(1), record("negative"));
    scheduler.advance(-seconds(5));  // a negative step moves nothing but runs what is due
    // Their due times were 2 s and 9 s, which fixes their order, but both see the clock at 10 s.
    EXPECT_EQ(ran, (std::vector<Ran>{{"overdue", seconds(10)}, {"negative", seconds(10)}}));
    EXPECT_EQ(scheduler.clock().now(), seconds(10));

    // A delay past the clock's range is due at its end, never earlier.
    scheduler.runAfter(nanoseconds::max(), record("never"));
    // The clock stands at 10 s, so a plain addition would overflow the signed count.
    EXPECT_EQ(scheduler.nextDue(), nanoseconds::max());
    scheduler.advance(hours(24 * 365));
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(ManualSchedulerTest, AThrowingTaskStopsTheStepAtItsTime) {
    scheduler.runAfter(milliseconds(10), [] { throw std::runtime_error("task"); });
    scheduler.runAfter(milliseconds(20), record("after"));
    EXPECT_THROW(scheduler.advance(seconds(1)), std::runtime_error);
    // The clock stays where the task threw instead of going on to 1 s, so the next step can still
    // run "after" at exactly 20 ms.
    EXPECT_EQ(scheduler.clock().now(), milliseconds(10));
    EXPECT_TRUE(ran.empty());
    scheduler.advance(seconds(1));
    EXPECT_EQ(ran, (std::vector<Ran>{{"after", milliseconds(20)}}));
}

TEST(ManualSchedulerSharedClockTest, ASharedClockMovedElsewhereRunsNothingUntilAsked) {
    ManualMonotonicClock clock;
    ManualScheduler scheduler(clock);
    int runs = 0;
    scheduler.runAfter(seconds(1), [&] { ++runs; });
    // The task due at 1 s is now overdue, but the scheduler acts only when called.
    clock.advance(seconds(2));  // a ManualSleeper, say
    EXPECT_EQ(runs, 0);
    scheduler.runDue();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(clock.now(), seconds(2));
}

}  // namespace
}  // namespace tavro
