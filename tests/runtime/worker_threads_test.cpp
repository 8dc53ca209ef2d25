// Work runs at once on an idle thread or a new one, a finished thread takes
// the next work, accepted work always runs, and closing waits for every
// thread except the one it is told it cannot wait for. The threads linger
// for an hour here, so no thread ends on its own during a test.

#include "core/runtime/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

constexpr auto forAnHour = std::chrono::milliseconds(std::chrono::hours(1));

// Runs `work` and answers the id of the thread it ran on once it ended.
std::thread::id runAndWait(WorkerThreads& threads, std::function<void()> work = [] {}) {
    std::promise<std::thread::id> ran;
    auto answer = ran.get_future();
    EXPECT_TRUE(threads.run([&](std::stop_token) {
        work();
        ran.set_value(std::this_thread::get_id());
    }));
    return answer.get();
}

TEST(WorkerThreadsTest, AThreadThatFinishedTakesTheNextWorkAndBusyOnesNeverHoldWorkBack) {
    WorkerThreads threads(forAnHour);
    const std::thread::id first = runAndWait(threads);
    ASSERT_TRUE(testkit::queueEventually([&] { return threads.idleCount() == 1; }));
    EXPECT_EQ(runAndWait(threads), first);
    EXPECT_EQ(threads.threadCount(), 1u);
    ASSERT_TRUE(testkit::queueEventually([&] { return threads.idleCount() == 1; }));

    // Three pieces of work that each wait for the others: they can end only
    // if each got a thread at once.
    std::latch together(3);
    std::set<std::thread::id> ids;
    std::mutex mutex;
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(threads.run([&](std::stop_token) {
            together.arrive_and_wait();
            const std::lock_guard guard(mutex);
            ids.insert(std::this_thread::get_id());
            ++ended;
        }));
    }
    ASSERT_TRUE(testkit::queueEventually([&] { return ended == 3; }));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_TRUE(ids.contains(first));
    EXPECT_EQ(threads.threadCount(), 3u);
}

// Handing work over only to a thread that is idle: taken at once when one
// is, and otherwise (none idle, or the set closed) refused with the work
// left to the caller, who can still run it elsewhere.
TEST(WorkerThreadsTest, WorkGoesToAnIdleThreadOnlyAndIsLeftWithTheCallerWhenNoneIs) {
    WorkerThreads threads(forAnHour);
    int ran = 0;
    WorkerThreads::Work work = [&ran](std::stop_token) { ++ran; };
    EXPECT_FALSE(threads.runIfIdle(work)) << "no thread yet";
    ASSERT_TRUE(work);
    EXPECT_EQ(threads.threadCount(), 0u);

    const std::thread::id idle = runAndWait(threads);
    ASSERT_TRUE(testkit::queueEventually([&] { return threads.idleCount() == 1; }));
    std::promise<std::thread::id> took;
    WorkerThreads::Work handed = [&took](std::stop_token) { took.set_value(std::this_thread::get_id()); };
    ASSERT_TRUE(threads.runIfIdle(handed));
    EXPECT_EQ(took.get_future().get(), idle);
    EXPECT_EQ(threads.threadCount(), 1u);

    // The only thread is busy: nothing idle to take more.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(testkit::queueEventually([&] { return threads.idleCount() == 1; }));
    ASSERT_TRUE(threads.run([released](std::stop_token) { released.wait(); }));
    ASSERT_TRUE(testkit::queueEventually([&] { return threads.idleCount() == 0; }));
    EXPECT_FALSE(threads.runIfIdle(work));
    ASSERT_TRUE(work);
    EXPECT_EQ(threads.threadCount(), 1u);
    release.set_value();

    ASSERT_TRUE(testkit::queueEventually([&] { return threads.idleCount() == 1; }));
    threads.close();
    EXPECT_FALSE(threads.runIfIdle(work)) << "closed";
    ASSERT_TRUE(work);
    work({});
    EXPECT_EQ(ran, 1);
}

TEST(WorkerThreadsTest, ClosingStopsTheTokensRunsWhatWasAcceptedAndWaitsForEveryThread) {
    WorkerThreads threads(forAnHour);
    runAndWait(threads);
    ASSERT_TRUE(testkit::queueEventually([&] { return threads.idleCount() == 1; }));

    // One piece of work runs until its token stops.
    std::atomic<bool> sawStop{false};
    std::latch started(1);
    ASSERT_TRUE(threads.run([&](std::stop_token stop) {
        started.count_down();
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [] { return false; });
        sawStop = true;
    }));
    started.wait();
    threads.close();
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(threads.threadCount(), 0u);
    EXPECT_FALSE(threads.run([](std::stop_token) { ADD_FAILURE() << "ran after close"; }));
}

TEST(WorkerThreadsTest, AThreadTheCloserCannotWaitForIsLetGoAndEndsByItself) {
    std::atomic<bool> ended{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id waitedFor;
    {
        WorkerThreads threads(forAnHour);
        std::promise<std::thread::id> id;
        ASSERT_TRUE(threads.run([&, released](std::stop_token) {
            id.set_value(std::this_thread::get_id());
            released.wait();
            ended = true;
        }));
        waitedFor = id.get_future().get();
        threads.close([&](std::thread::id worker) { return worker == waitedFor; });
        EXPECT_FALSE(ended);
    }
    // The set is gone; the thread it let go still finishes its work.
    release.set_value();
    EXPECT_TRUE(testkit::queueEventually([&] { return ended.load(); }));
}

TEST(WorkerThreadsTest, ClosingFromAWorkersOwnThreadLetsThatThreadGoAndJoinsTheOthers) {
    auto threads = std::make_unique<WorkerThreads>(forAnHour);
    std::atomic<bool> otherStopped{false};
    std::latch otherStarted(1);
    ASSERT_TRUE(threads->run([&](std::stop_token stop) {
        otherStarted.count_down();
        while (!stop.stop_requested()) std::this_thread::yield();
        otherStopped = true;
    }));
    otherStarted.wait();
    std::promise<bool> closedFromInside;
    ASSERT_TRUE(threads->run([&](std::stop_token) {
        threads->close();
        closedFromInside.set_value(otherStopped.load());
    }));
    // The other thread was joined before close() returned on the worker.
    EXPECT_TRUE(closedFromInside.get_future().get());
    threads.reset();
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
