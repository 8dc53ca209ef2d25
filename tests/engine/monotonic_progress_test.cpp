// Progress as a download's callback sees it: never backwards, one report at a
// time, and never from under a lock (a callback may report again).

#include "core/engine/monotonic_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/engine_test_support.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Feeds MonotonicProgress hand-made updates and checks what comes out through its callback, mostly
// as recorded by a ProgressLog. Byte and segment counts are held at their highest value
// separately, so an update can move one forward while the other stands still: {100, 1000, 1, 2}
// after 500 bytes comes out as {500, 1000, 1, 2}. The later tests put the same object under
// parallel reports, a callback that reports from inside itself, one that throws, and an empty one.
TEST(MonotonicProgressTest, CountsThatStartAgainAreCarriedForward) {
    testkit::ProgressLog log;
    MonotonicProgress progress(log.callback());
    progress.report({500, 1000, 0, 2});
    progress.report({100, 1000, 1, 2});  // the second track starts at 0
    progress.report({900, 1000, 0, 2});
    progress.report({1000, 2000, 2, 2});
    EXPECT_EQ(log.updates(), (std::vector<ProgressUpdate>{
                                 {500, 1000, 0, 2}, {500, 1000, 1, 2}, {900, 1000, 1, 2}, {1000, 2000, 2, 2}}));
}

TEST(MonotonicProgressTest, ReportsFromManyThreadsArriveInOrderAndOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    testkit::ProgressLog log;
    const ProgressCallback record = log.callback();
    MonotonicProgress progress([&](const ProgressUpdate& update) {
        // A count above 1 means another thread is still inside the callback; the yield below
        // widens the window in which that could show.
        if (++inside > 1) overlapped = true;
        record(update);
        std::this_thread::yield();
        --inside;
    });
    {
        // The inner scope joins the threads before the checks read the log.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                // Bytes wrap at 1700 and segments at 13, so each thread also sends falling counts.
                for (int i = 0; i < 500; ++i) progress.report({(i * 8 + t) % 1700, 0, i % 13, 13});
            });
        }
    }
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(log.isMonotonic());
    ASSERT_FALSE(log.updates().empty());
    // The highest i % 13 is 12, and the count may not fall after reaching it.
    EXPECT_EQ(log.updates().back().segmentsDone, 12);
}

TEST(MonotonicProgressTest, ACallbackMayReportAgainWithoutDeadlock) {
    testkit::ProgressLog log;
    const ProgressCallback record = log.callback();
    MonotonicProgress* self = nullptr;
    MonotonicProgress progress([&](const ProgressUpdate& update) {
        record(update);
        if (update.bytes < 3) self->report({update.bytes + 1, 0, 0, 0});
    });
    // Must be set before the first report, since the callback goes through this pointer.
    self = &progress;
    progress.report({0, 0, 0, 0});
    // Bytes 0, 1, 2 and 3: the callback stops reporting again at 3.
    EXPECT_EQ(log.updates().size(), 4u);
}

TEST(MonotonicProgressTest, AThrowingCallbackLeavesLaterReportsWorking) {
    int calls = 0;
    MonotonicProgress progress([&](const ProgressUpdate&) {
        if (++calls == 1) throw std::runtime_error("sink failed");
    });
    EXPECT_THROW(progress.report({1, 0, 0, 0}), std::runtime_error);
    progress.report({2, 0, 0, 0});
    EXPECT_EQ(calls, 2);
    MonotonicProgress silent({});
    EXPECT_FALSE(silent.callback());
    silent.report({1, 0, 0, 0});
}

}  // namespace
}  // namespace tavro
