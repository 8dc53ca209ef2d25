#include "core/runtime/monitor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

struct Rows {
    std::vector<std::string> names;
};

TEST(MonitorTest, DeferredCallsRunInOrderOnceTheLockIsReleased) {
    Monitor<Rows> monitor;
    std::vector<std::size_t> seen;
    {
        auto rows = monitor.lock();
        rows->names.push_back("a");
        // A callback that reads the monitor again would deadlock if it ran
        // under the lock.
        rows.defer([&] { seen.push_back(monitor.with([](Rows& r) { return r.names.size(); })); });
        rows->names.push_back("b");
        rows.defer([&] { seen.push_back(100); });
        EXPECT_TRUE(seen.empty());
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{2, 100}));
}

TEST(MonitorTest, UnlockedReleasesTheLockForTheWaitAndTakesItBack) {
    Monitor<Rows> monitor(Rows{{"first"}});
    auto rows = monitor.lock();
    // Another operation runs during the long wait and changes the state.
    const std::size_t during = rows.unlocked([&] {
        return monitor.with([](Rows& r) {
            r.names.push_back("added meanwhile");
            return r.names.size();
        });
    });
    EXPECT_EQ(during, 2u);
    EXPECT_EQ(rows->names.back(), "added meanwhile");

    EXPECT_THROW(rows.unlocked([]() -> int { throw std::runtime_error("probe failed"); }), std::runtime_error);
    rows->names.push_back("after the failure");  // the lock is held again
    EXPECT_EQ((*rows).names.size(), 3u);
}

}  // namespace
}  // namespace tavro
