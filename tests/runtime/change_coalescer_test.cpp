/*
 * Checks at which instants ChangeCoalescer calls its callback, with a ManualScheduler as the
 * source of time so that the expected instants are exact. The callback records the clock's
 * reading, and the two helpers move time to an instant, running what falls due on the way, before
 * they report a throttled or an immediate change. Instants must therefore not go backwards within
 * a test.
 */
#include "core/runtime/change_coalescer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/runtime/manual_scheduler.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

class ChangeCoalescerTest : public ::testing::Test {
protected:
    ManualScheduler scheduler;
    std::vector<nanoseconds> calls;
    // Declared after the scheduler and the list it uses, so it is destroyed before them.
    std::unique_ptr<ChangeCoalescer> coalescer = std::make_unique<ChangeCoalescer>(
        scheduler, milliseconds(250), milliseconds(250), [this] { calls.push_back(scheduler.clock().now()); });

    // Moves time to `at` (running what falls due) and reports a change there.
    void progressAt(nanoseconds at) {
        scheduler.advance(at - scheduler.clock().now());
        coalescer->changed();
    }
    void structureAt(nanoseconds at) {
        scheduler.advance(at - scheduler.clock().now());
        coalescer->changedNow();
    }
};

TEST_F(ChangeCoalescerTest, ABurstNotifiesOnceAtOnceAndOnceMoreAfterTheFirstHeldBackChange) {
    progressAt(milliseconds(0));
    progressAt(milliseconds(100));
    progressAt(milliseconds(200));
    // The change at 100 ms is the first one held back, so the trailing call is due at 100 + 250 =
    // 350 ms. The change at 200 ms does not move it.
    scheduler.advance(milliseconds(150));
    EXPECT_EQ(calls, (std::vector<nanoseconds>{milliseconds(0), milliseconds(350)}));
    // The trailing call ended the throttle.
    progressAt(milliseconds(400));
    EXPECT_EQ(calls, (std::vector<nanoseconds>{milliseconds(0), milliseconds(350), milliseconds(400)}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(ChangeCoalescerTest, AStructuralChangeNotifiesAtOnceAndDisarmsTheTrailingCall) {
    progressAt(milliseconds(0));
    progressAt(milliseconds(100));
    // This drops the call due at 350 ms and starts no throttle, so the change at 200 ms notifies
    // at once.
    structureAt(milliseconds(150));
    progressAt(milliseconds(200));
    scheduler.advance(seconds(1));
    EXPECT_EQ(calls, (std::vector<nanoseconds>{milliseconds(0), milliseconds(150), milliseconds(200)}));
}

TEST_F(ChangeCoalescerTest, TheCallbackMayReportChangesItself) {
    // Were the callback called under the coalescer's lock, these would deadlock.
    int depth = 0;
    coalescer = std::make_unique<ChangeCoalescer>(scheduler, milliseconds(250), milliseconds(250), [&] {
        calls.push_back(scheduler.clock().now());
        // Only the first call reports back, and that change is held until 250 ms.
        if (depth++ == 0) coalescer->changed();
    });
    coalescer->changed();
    scheduler.advance(seconds(1));
    EXPECT_EQ(calls, (std::vector<nanoseconds>{milliseconds(0), milliseconds(250)}));
}

TEST_F(ChangeCoalescerTest, NoTrailingCallAfterTheCoalescerIsGone) {
    progressAt(milliseconds(0));
    progressAt(milliseconds(100));
    coalescer.reset();
    // A task left behind would call into a destroyed object at 350 ms.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(seconds(1));
    EXPECT_EQ(calls, (std::vector<nanoseconds>{milliseconds(0)}));
}

}  // namespace
}  // namespace tavro
