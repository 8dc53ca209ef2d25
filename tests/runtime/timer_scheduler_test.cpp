/*
 * Runs TimerScheduler against real clocks, with tasks executing on the scheduler's own thread. The
 * tests therefore wait on promises and latches, and a broken promise of order or waking shows as a
 * wrong list or a hang. Tasks an hour or more away must not run at all: they are cancelled, or
 * dropped when the scheduler is destroyed, and report a failure if they do run.
 */
#include "core/runtime/timer_scheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

TEST(TimerSchedulerTest, RunsDueTasksOnItsThreadInDueOrder) {
    TimerScheduler scheduler;
    std::latch scheduled(1);
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    const auto now = scheduler.clock().now();
    // Holds the thread until every task is in, so the order below is the
    // scheduler's choice and not the order of arrival.
    scheduler.runAt(now - seconds(10), [&] { scheduled.wait(); });
    // Added before the other two but due after them, so order of arrival would give 3, 1, 2.
    // Running last, it also tells the test that all are done.
    scheduler.runAt(now - seconds(1), [&] {
        std::lock_guard lock(mutex);
        order.push_back(3);
        done.set_value();
    });
    scheduler.runAt(now - seconds(3), [&] {
        std::lock_guard lock(mutex);
        order.push_back(1);
    });
    scheduler.runAt(now - seconds(2), [&] {
        std::lock_guard lock(mutex);
        order.push_back(2);
    });
    std::thread::id taskThread;
    // Due before the task that completes the promise, so this write is finished when the test
    // reads it, without the lock.
    scheduler.runAt(now - seconds(2), [&] { taskThread = std::this_thread::get_id(); });
    scheduled.count_down();
    done.get_future().wait();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(taskThread, std::this_thread::get_id());
}

TEST(TimerSchedulerTest, ATaskNeverRunsBeforeItsTimeOnEitherClock) {
    for (const auto which : {SchedulerClock::monotonic, SchedulerClock::bootTime}) {
        TimerScheduler scheduler(which);
        // Read from the scheduler's own clock, since the two kinds of clock can show different
        // times.
        const auto due = scheduler.clock().now() + milliseconds(20);
        std::promise<nanoseconds> ranAt;
        scheduler.runAt(due, [&] { ranAt.set_value(scheduler.clock().now()); });
        // Only a lower bound is checked, because a busy machine may run the task late.
        EXPECT_GE(ranAt.get_future().get(), due);
    }
}

TEST(TimerSchedulerTest, ALaterEarlierTaskWakesTheSleepingThread) {
    TimerScheduler scheduler;
    std::promise<void> ran;
    // The thread is asleep until an hour from now; the new task must not wait for that.
    scheduler.runAfter(hours(1), [] { ADD_FAILURE() << "ran an hour early"; });
    scheduler.runAfter(nanoseconds::zero(), [&] { ran.set_value(); });
    ran.get_future().wait();
}

TEST(TimerSchedulerTest, CancelAndAThrowingTaskLeaveTheOthersAlone) {
    TimerScheduler scheduler;
    const auto far = scheduler.runAfter(hours(1), [] { ADD_FAILURE() << "cancelled task ran"; });
    EXPECT_TRUE(scheduler.cancel(far));
    EXPECT_FALSE(scheduler.cancel(far));

    std::promise<bool> cancelledFromTask;
    const auto victim = scheduler.runAfter(hours(2), [] { ADD_FAILURE() << "cancelled task ran"; });
    scheduler.runAfter(nanoseconds::zero(), [] { throw std::runtime_error("task failure"); });
    // Scheduled after the throwing task, so an answer shows that the thread outlived the
    // exception. It also shows that a task can call cancel() without deadlocking.
    scheduler.runAfter(nanoseconds::zero(), [&] { cancelledFromTask.set_value(scheduler.cancel(victim)); });
    EXPECT_TRUE(cancelledFromTask.get_future().get());
}

TEST(TimerSchedulerTest, EndingDropsPendingTasksAndWaitsForARunningOne) {
    std::latch entered(1);
    std::atomic<bool> finished{false};
    {
        TimerScheduler scheduler;
        scheduler.runAfter(hours(1), [] { ADD_FAILURE() << "pending task ran at the end"; });
        scheduler.runAfter(nanoseconds::zero(), [&] {
            entered.count_down();
            // Gives the destructor a chance to begin while the task is still running.
            std::this_thread::yield();
            finished = true;
        });
        // Without this wait the scheduler could be destroyed with the task still pending, and
        // finished would stay false.
        entered.wait();
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tavro
