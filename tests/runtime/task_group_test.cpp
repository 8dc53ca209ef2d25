/*
 * Checks how TaskGroup runs its items on worker threads and hands their results to the thread that
 * called run(). Items are added first; run() then starts as many as the limit allows, passes each
 * result to the handler with the item's index, and returns or throws once the started items have
 * ended. A stop can come from a failing item, a failing handler, the caller's token or the group's
 * own stop(), and the tests settle what run() throws in each case. Latches, not sleeps, fix the
 * order of events between threads.
 */
#include "core/runtime/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/util/cancellation.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Blocks until the token is stopped, then answers as every stopped item does.
int waitForStop(const std::stop_token& token) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true and nobody notifies, so only a stop of the token ends this wait.
    wake.wait(lock, token, [] { return false; });
    throw CancellationError();
}

// A type of its own lets the tests tell an item's failure from a cancellation or another error.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(TaskGroupTest, RunsAtMostTheLimitAtOnceAndDeliversOnTheCallersThread) {
    constexpr int items = 7;
    TaskGroup<int> group(2);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    // The first two meet, so two really run together.
    std::latch firstTwo(2);
    for (int i = 0; i < items; ++i) {
        group.add([&, i](std::stop_token) {
            const int now = ++running;
            int seen = most.load();
            // Raises the maximum without a lock. If another thread changes it first, the exchange
            // fails and reloads seen, and the loop ends once seen is at least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Only items 0 and 1 may arrive, since the latch is used up after two. If the group
            // ran one item at a time, item 0 would wait here forever.
            if (i < 2) firstTwo.arrive_and_wait();
            --running;
            return i * 10;
        });
    }
    // Plain sets without a lock are enough because the handler runs on the thread that called
    // run().
    std::set<int> results;
    std::set<std::size_t> indexes;
    group.run([&](std::size_t index, int& result) {
        indexes.insert(index);
        results.insert(result);
        // The value encodes the index, so a result delivered under the wrong one shows: index 3
        // must bring 30.
        EXPECT_EQ(result, static_cast<int>(index) * 10);
    });
    EXPECT_EQ(indexes.size(), static_cast<std::size_t>(items));
    EXPECT_EQ(results.size(), static_cast<std::size_t>(items));
    EXPECT_EQ(most.load(), 2);
}

TEST(TaskGroupTest, ResultsArriveOnTheCallingThreadOnly) {
    TaskGroup<std::thread::id> group(3);
    for (int i = 0; i < 3; ++i) group.add([](std::stop_token) { return std::this_thread::get_id(); });
    const auto caller = std::this_thread::get_id();
    group.run([&](std::size_t, std::thread::id& worker) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_NE(worker, caller);
    });
}

TEST(TaskGroupTest, ItemsStartInOrderOneAtATimeUnderALimitOfOne) {
    TaskGroup<int> group(0);  // used as 1
    std::vector<int> started;
    for (int i = 0; i < 4; ++i) {
        group.add([&, i](std::stop_token) {
            // This vector has no lock, which works only because a limit of 0 acts as 1 and items
            // never overlap.
            started.push_back(i);
            return i;
        });
    }
    std::vector<std::size_t> delivered;
    group.run([&](std::size_t index, int&) { delivered.push_back(index); });
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(TaskGroupTest, TheFirstFailureStopsTheOthersAndIsNotMaskedByTheirCancellations) {
    TaskGroup<int> group(3);
    std::latch othersWaiting(2);
    std::atomic<int> stopped{0};
    std::atomic<bool> lastStarted{false};
    for (int i = 0; i < 2; ++i) {
        group.add([&](std::stop_token token) {
            othersWaiting.count_down();
            try {
                return waitForStop(token);
            } catch (const CancellationError&) {
                // Counted and thrown on, so the group still sees an ordinary cancellation from
                // this item.
                ++stopped;
                throw;
            }
        });
    }
    group.add([&](std::stop_token) -> int {
        // Failing only after both others have started means the stop has to reach items already in
        // progress. The limit must be at least 3, or this item would never get a thread and the
        // others would never end.
        othersWaiting.wait();
        throw Failure("bad piece");
    });
    // A fourth item under a limit of 3 gets its turn only when another ends, and by then the group
    // is stopping.
    group.add([&](std::stop_token) {
        lastStarted = true;
        return 0;
    });
    EXPECT_THROW(group.run([](std::size_t, int&) { ADD_FAILURE() << "no result was expected"; }), Failure);
    EXPECT_EQ(stopped.load(), 2);
    EXPECT_FALSE(lastStarted.load());
}

TEST(TaskGroupTest, OnlyTheFirstRealFailureIsThrown) {
    // The second failure comes after the stop, and is not a cancellation:
    // still the first one wins.
    TaskGroup<int> group(2);
    std::latch bothStarted(2);
    group.add([&](std::stop_token) -> int {
        bothStarted.arrive_and_wait();
        throw Failure("first");
    });
    group.add([&](std::stop_token token) -> int {
        bothStarted.arrive_and_wait();
        try {
            // The token stops only after the first item has failed, which fixes the order of the
            // two failures.
            waitForStop(token);
        } catch (const CancellationError&) {
        }
        // Not a Failure, so if run() threw this one it would pass the catch below and fail the
        // test.
        throw std::logic_error("second");
    });
    try {
        group.run([](std::size_t, int&) {});
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "first");
    }
}

TEST(TaskGroupTest, ACancellationWhileTheGroupRunsIsARealFailure) {
    TaskGroup<int> group(2);
    std::latch otherWaiting(1);
    group.add([&](std::stop_token token) {
        otherWaiting.count_down();
        return waitForStop(token);
    });
    group.add([&](std::stop_token) -> int {
        otherWaiting.wait();
        throw CancellationError();  // nobody asked for it
    });
    // No stop had been requested when this was thrown, so it counts as the first failure and is
    // not dismissed as the echo of a stop.
    EXPECT_THROW(group.run([](std::size_t, int&) {}), CancellationError);
}

TEST(TaskGroupTest, TheCallersStopStopsEveryItem) {
    std::stop_source caller;
    TaskGroup<int> group(2, caller.get_token());
    std::latch bothWaiting(2);
    std::atomic<int> stopped{0};
    for (int i = 0; i < 4; ++i) {
        group.add([&](std::stop_token token) {
            bothWaiting.count_down();
            try {
                return waitForStop(token);
            } catch (const CancellationError&) {
                ++stopped;
                throw;
            }
        });
    }
    // run() blocks the calling thread, so the stop has to come from another one. It waits for two
    // items to start, because an earlier stop could leave the count below 2.
    std::jthread stopper([&] {
        bothWaiting.wait();
        caller.request_stop();
    });
    EXPECT_THROW(group.run([](std::size_t, int&) {}), CancellationError);
    EXPECT_EQ(stopped.load(), 2);  // the other two never started
}

TEST(TaskGroupTest, AnOwnersStopIsNoFailureButLaterRealFailuresStillCount) {
    {
        TaskGroup<int> group(2);
        std::latch slowWaiting(1);
        group.add([&](std::stop_token token) {
            slowWaiting.count_down();
            return waitForStop(token);
        });
        group.add([&](std::stop_token) {
            slowWaiting.wait();
            return 1;
        });
        // Started or not, it is stopped with the rest.
        group.add([](std::stop_token token) { return waitForStop(token); });
        std::vector<int> seen;
        // run() returns normally here, although the slow item ends with a CancellationError after
        // the stop.
        group.run([&](std::size_t, int& result) {
            seen.push_back(result);
            group.stop();  // one answer makes the rest useless
        });
        EXPECT_EQ(seen, (std::vector<int>{1}));
    }
    {
        TaskGroup<int> group(2);
        std::latch slowWaiting(1);
        group.add([&](std::stop_token token) -> int {
            slowWaiting.count_down();
            try {
                waitForStop(token);
            } catch (const CancellationError&) {
            }
            // The cancellation is swallowed and replaced by another error, which run() must report
            // even though the owner had already stopped the group.
            throw Failure("expired");  // a real answer that arrived as it stopped
        });
        group.add([&](std::stop_token) {
            slowWaiting.wait();
            return 1;
        });
        EXPECT_THROW(group.run([&](std::size_t, int&) { group.stop(); }), Failure);
    }
}

TEST(TaskGroupTest, AFailingResultHandlerStopsTheItemsAndIsThrown) {
    TaskGroup<int> group(2);
    std::latch slowWaiting(1);
    std::atomic<bool> slowStopped{false};
    group.add([&](std::stop_token token) {
        slowWaiting.count_down();
        try {
            return waitForStop(token);
        } catch (const CancellationError&) {
            slowStopped = true;
            throw;
        }
    });
    group.add([&](std::stop_token) {
        slowWaiting.wait();
        return 1;
    });
    EXPECT_THROW(group.run([](std::size_t, int&) { throw Failure("cannot record"); }), Failure);
    // The flag is set before the slow item ends, so it shows that run() held the handler's
    // exception back until that item had finished. Leaving earlier would let the item use locals
    // that are gone.
    EXPECT_TRUE(slowStopped.load());
}

TEST(TaskGroupTest, AnEmptyGroupReturnsAtOnce) {
    TaskGroup<int> group(4);
    // With no items there is nothing to deliver and nothing to throw.
    group.run([](std::size_t, int&) { ADD_FAILURE(); });

    std::stop_source stopped;
    stopped.request_stop();
    TaskGroup<int> cancelled(4, stopped.get_token());
    cancelled.add([](std::stop_token) {
        ADD_FAILURE() << "started after the caller stopped";
        return 0;
    });
    // The item never starts, yet run() throws, so the caller cannot mistake the missing result for
    // a finished group.
    EXPECT_THROW(cancelled.run([](std::size_t, int&) {}), CancellationError);
}

}  // namespace
}  // namespace tavro
