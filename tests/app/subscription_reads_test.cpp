#include "app/model/subscription_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

SubscriptionSnapshot capOf(std::int64_t bytes) {
    SubscriptionSnapshot snapshot;
    snapshot.globalMaxTotalBytes = bytes;
    return snapshot;
}

// Two edits read the manager in turn; the later read comes back first. The
// earlier picture must not replace it, or the lists show the cap set
// before the one the manager holds.
TEST(SubscriptionReadsTest, APictureReadBeforeOneAlreadyShownIsPassedOver) {
    SubscriptionReads reads;
    const auto first = reads.read([] { return capOf(5); });
    const auto second = reads.read([] { return capOf(2); });
    EXPECT_TRUE(reads.adopt(second));
    EXPECT_FALSE(reads.adopt(first));
    EXPECT_FALSE(reads.adopt(second)) << "the same picture twice";
    const auto third = reads.read([] { return capOf(7); });
    EXPECT_TRUE(reads.adopt(third));

    // A read that fails takes no number: the next one still counts as newer.
    EXPECT_THROW(reads.read([]() -> SubscriptionSnapshot { throw std::runtime_error("unreadable"); }),
                 std::runtime_error);
    EXPECT_TRUE(reads.adopt(reads.read([] { return capOf(9); })));
}

// Reads from many threads at once are numbered in the order they saw the
// source, so a higher number always holds every change a lower one held.
TEST(SubscriptionReadsTest, NumbersFollowTheOrderTheSourceWasReadIn) {
    SubscriptionReads reads;
    std::atomic<std::int64_t> changes{0};
    std::vector<std::vector<SubscriptionReads::Picture>> seen(8);
    std::vector<std::thread> threads;
    for (auto& mine : seen) {
        threads.emplace_back([&reads, &changes, &mine] {
            for (int i = 0; i < 200; ++i) mine.push_back(reads.read([&] { return capOf(++changes); }));
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<SubscriptionReads::Picture> all;
    for (const auto& mine : seen) all.insert(all.end(), mine.begin(), mine.end());
    std::ranges::sort(all, {}, &SubscriptionReads::Picture::order);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].order, i + 1);
        EXPECT_EQ(all[i].snapshot.globalMaxTotalBytes, static_cast<std::int64_t>(i + 1));
    }
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
