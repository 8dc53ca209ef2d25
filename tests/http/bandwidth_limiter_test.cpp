/*
 * Tests a byte-rate limiter built as a bucket that refills with time. The fixture joins a
 * hand-driven clock to a sleeper that records each wait and moves that clock on, so waits are
 * compared as exact durations and no real time passes. Limiters form chains: a child that inherits
 * is charged together with its parent, and the tighter rate decides the wait. The tests at the end
 * leave the fixture and cover static helpers, the release of long chains, a real wait and use from
 * several threads.
 */
#include "core/http/bandwidth_limiter.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/util/cancellation.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace std::chrono;

struct BandwidthLimiterTest : ::testing::Test {
    // Declared before the sleeper, whose initializer takes a raw pointer to this clock. Members
    // are built in declaration order, so swapping the two would read a clock that does not exist
    // yet.
    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>(clock.get());

    BandwidthLimiter::Timing timing() { return {clock, sleeper}; }
    std::shared_ptr<BandwidthLimiter> root(std::optional<std::int64_t> rate) {
        return std::make_shared<BandwidthLimiter>(rate, timing());
    }
    std::shared_ptr<BandwidthLimiter> child(std::optional<std::int64_t> rate, std::shared_ptr<BandwidthLimiter> parent,
                                            bool inherits = true) {
        // No timing of its own: the child tells time as its parent does.
        return std::make_shared<BandwidthLimiter>(rate, std::move(parent), inherits);
    }
    // The wait the last acquire needed (0 when it did not sleep).
    nanoseconds waitOf(BandwidthLimiter& limiter, std::int64_t bytes) {
        // The count is compared because the record grows over the whole test. Without it, an
        // acquire that did not sleep would report the wait of an earlier one.
        const auto before = sleeper->sleeps().size();
        limiter.acquire(bytes, {});
        const auto after = sleeper->sleeps();
        return after.size() > before ? after.back() : nanoseconds::zero();
    }
};

TEST_F(BandwidthLimiterTest, AbsentZeroAndNegativeRatesAreUnlimited) {
    // An absent, zero or negative rate is normalized to no limit, so limit() gives back nullopt
    // and not the number passed in.
    for (std::optional<std::int64_t> rate : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                              std::optional<std::int64_t>{-100}}) {
        auto limiter = root(rate);
        EXPECT_EQ(limiter->limit(), std::nullopt);
        EXPECT_EQ(limiter->effectiveLimit(), std::nullopt);
        EXPECT_EQ(waitOf(*limiter, 1'000'000'000), nanoseconds::zero());
    }
    EXPECT_TRUE(sleeper->sleeps().empty());
}

TEST_F(BandwidthLimiterTest, BucketHoldsAQuarterSecond) {
    // At 1000 bytes/s the bucket starts full with 1000 / 4 = 250 bytes. The first acquire empties
    // it, and the second leaves it 250 bytes in debt, which takes 250 / 1000 s = 250 ms to pay
    // off.
    auto limiter = root(1000);
    EXPECT_EQ(waitOf(*limiter, 250), nanoseconds::zero());
    EXPECT_EQ(waitOf(*limiter, 250), milliseconds(250));

    auto fresh = root(1000);
    // A request larger than the bucket is let through as debt, not refused or split: 250 - 1250 =
    // -1000 bytes, hence one second.
    EXPECT_EQ(waitOf(*fresh, 1250), seconds(1));

    // However long it was idle, it refills to a quarter second and no more.
    auto idle = root(1000);
    // An hour at this rate would be 3,600,000 bytes, but the bucket stays at 250. The next 250
    // bytes therefore pass at once and a single byte more costs 1 ms.
    clock->advance(hours(1));
    EXPECT_EQ(waitOf(*idle, 250), nanoseconds::zero());
    EXPECT_EQ(waitOf(*idle, 1), milliseconds(1));
}

TEST_F(BandwidthLimiterTest, ZeroAndNegativeReservationsTouchNoBucket) {
    auto limiter = root(1000);
    limiter->acquire(0, {});
    limiter->acquire(-500, {});
    limiter->consume(-500, {});
    // A full burst still passes without a wait, so none of the three calls above took anything out
    // of the bucket.
    EXPECT_EQ(waitOf(*limiter, 250), nanoseconds::zero());
    EXPECT_TRUE(sleeper->sleeps().empty());
}

TEST_F(BandwidthLimiterTest, ClockGoingBackwardsAddsNothing) {
    clock->set(seconds(100));
    auto limiter = root(1000);
    limiter->acquire(250, {});
    // The bucket is empty when the clock drops by 50 s. Were the negative time counted, the debt
    // would be 50,000 + 100 bytes and the wait about 50 s; the expected 100 ms covers only the 100
    // bytes asked for.
    clock->set(seconds(50));
    EXPECT_EQ(waitOf(*limiter, 100), milliseconds(100));
}

TEST_F(BandwidthLimiterTest, SetLimitRefillsAtOnce) {
    auto limiter = root(1000);
    limiter->acquire(250, {});
    // The bucket was just emptied, yet the new rate brings a full bucket of its own: 2000 / 4 =
    // 500 bytes, available without the clock moving.
    limiter->setLimit(2000);
    EXPECT_EQ(limiter->limit(), 2000);
    EXPECT_EQ(waitOf(*limiter, 500), nanoseconds::zero());
    limiter->setLimit(std::nullopt);
    EXPECT_EQ(waitOf(*limiter, 1'000'000), nanoseconds::zero());
}

TEST_F(BandwidthLimiterTest, ChildIsChargedWithItsInheritedParent) {
    auto parent = root(200);
    auto job = child(500, parent);
    // The effective limit is the smaller of the child's own 500 and the inherited 200.
    EXPECT_EQ(job->effectiveLimit(), 200);
    // Child bucket 125 - 100 leaves credit; parent bucket 50 - 100 owes 50 bytes at 200/s.
    EXPECT_EQ(waitOf(*job, 100), milliseconds(250));

    job->setInheritsParent(false);
    EXPECT_EQ(job->effectiveLimit(), 500);
    // Ten seconds are enough to fill both buckets, to 125 bytes for the child and 50 for the
    // parent, so the next two checks start from known levels.
    clock->advance(seconds(10));
    EXPECT_EQ(waitOf(*job, 125), nanoseconds::zero());
    // The parent was not charged for that: its full bucket is still there.
    EXPECT_EQ(waitOf(*parent, 50), nanoseconds::zero());

    // The second argument turns inheritance back on. With no rate of its own the child falls back
    // to the parent's 200; with 100 of its own, the child's rate is the smaller and wins.
    job->setLimit(std::nullopt, true);
    EXPECT_EQ(job->effectiveLimit(), 200);
    job->setLimit(100, true);
    EXPECT_EQ(job->effectiveLimit(), 100);
}

TEST_F(BandwidthLimiterTest, UnlimitedChainNeverWaits) {
    auto parent = root(std::nullopt);
    auto job = child(std::nullopt, parent);
    EXPECT_EQ(job->effectiveLimit(), std::nullopt);
    EXPECT_EQ(waitOf(*job, 1'000'000'000), nanoseconds::zero());
    EXPECT_TRUE(sleeper->sleeps().empty());
}

TEST_F(BandwidthLimiterTest, CancellationFailsAcquireButNotConsume) {
    auto limiter = root(1000);
    std::stop_source stop;
    // The stop is requested from inside the sleep, so it always lands in the middle of a wait
    // without a second thread.
    sleeper->setOnSleep([&](nanoseconds) { stop.request_stop(); });
    limiter->acquire(250, stop.get_token());  // no wait, no check needed
    EXPECT_THROW(limiter->acquire(1000, stop.get_token()), CancellationError);

    std::stop_source again;
    sleeper->setOnSleep([&](nanoseconds) { again.request_stop(); });
    // The same stop during the wait does not make consume throw, so callers cannot rely on it to
    // report cancellation.
    EXPECT_NO_THROW(limiter->consume(1000, again.get_token()));

    std::stop_source before;
    before.request_stop();
    // A token stopped beforehand fails acquire even on an unlimited limiter, which would never
    // have slept.
    EXPECT_THROW(root(std::nullopt)->acquire(10, before.get_token()), CancellationError);
}

// Two downloads under one global limit, driven for a simulated minute in
// request-sized steps: at every moment neither the global nor a job's own
// rate has let through more than its rate times the elapsed time plus one
// quarter-second burst, and the global rate is actually reached.
TEST_F(BandwidthLimiterTest, ChainHoldsItsRatesWithinTheBurst) {
    constexpr std::int64_t globalRate = 40'000;
    constexpr std::int64_t slowRate = 15'000;
    auto global = root(globalRate);
    // This child's own rate lies above the global one, so the shared bucket is what holds it back.
    auto fast = child(100'000, global);
    auto slow = child(slowRate, global);

    const auto start = clock->now();
    std::int64_t fastBytes = 0, slowBytes = 0;
    const double burst = BandwidthLimits::burstSeconds;
    // The loop ends only because the sleeper moves the clock on. No step advances it directly.
    for (int step = 0; duration<double>(clock->now() - start).count() < 60; ++step) {
        auto& limiter = step % 2 == 0 ? *fast : *slow;
        // The sizes are 40,000 / 4 = 10,000 for the fast job and 15,000 / 4 = 3,750 for the slow
        // one. A pair of 13,750 bytes takes about 0.34 s at the global rate, which gives the slow
        // job roughly 10,900 bytes/s, below its own limit.
        const auto bytes = limiter.recommendedRequestBytes(262'144);
        limiter.acquire(bytes, {});
        (step % 2 == 0 ? fastBytes : slowBytes) += bytes;
        const double elapsed = duration<double>(clock->now() - start).count();
        // The bound can be met exactly: after the second step 13,750 bytes have passed in 0.09375
        // s, and 40,000 * (0.09375 + 0.25) is also 13,750. The small slack keeps floating-point
        // rounding from failing the test.
        ASSERT_LE(fastBytes + slowBytes, globalRate * (elapsed + burst) + 1e-6) << "step " << step;
        ASSERT_LE(slowBytes, slowRate * (elapsed + burst) + 1e-6) << "step " << step;
    }
    const double elapsed = duration<double>(clock->now() - start).count();
    EXPECT_GE(fastBytes + slowBytes, globalRate * elapsed * 0.98);
    // Requests stay a quarter second of the rate in force.
    EXPECT_EQ(fast->recommendedRequestBytes(262'144), globalRate / 4);
    EXPECT_EQ(slow->recommendedRequestBytes(262'144), slowRate / 4);
}

TEST_F(BandwidthLimiterTest, RefundsGiveBackUnusedBytesUpToAFullBucketAlongTheChargedChain) {
    auto limiter = root(1000);
    EXPECT_EQ(waitOf(*limiter, 250), nanoseconds::zero());
    // The empty bucket gets 100 bytes back, so the next 100 pass at once and the 100 after them
    // must be waited for.
    limiter->refund(100);  // the answer came 100 bytes short
    EXPECT_EQ(waitOf(*limiter, 100), nanoseconds::zero());
    EXPECT_EQ(waitOf(*limiter, 100), milliseconds(100));
    limiter->refund(0);
    limiter->refund(-500);
    // Neither a zero nor a negative refund changed the level: the bucket is at zero after the last
    // wait, so one byte costs 1 ms.
    EXPECT_EQ(waitOf(*limiter, 1), milliseconds(1));
    // Never beyond a full bucket.
    limiter->refund(1'000'000);
    EXPECT_EQ(waitOf(*limiter, 250), nanoseconds::zero());
    EXPECT_EQ(waitOf(*limiter, 1), milliseconds(1));

    // An inheriting child gives back to its parent too; one that does not
    // inherit never charged the parent and gives it nothing.
    auto parent = root(1000);
    // The children's own buckets hold 250,000 bytes, so any wait seen below can only come from the
    // parent's 250.
    auto inheriting = child(1'000'000, parent);
    auto own = child(1'000'000, parent, false);
    EXPECT_EQ(waitOf(*inheriting, 250), nanoseconds::zero());
    inheriting->refund(250);
    EXPECT_EQ(waitOf(*inheriting, 250), nanoseconds::zero());
    // The parent is empty here. Had this refund reached it, the 10 bytes that follow would pass
    // without the expected 10 ms wait.
    own->refund(250);
    EXPECT_EQ(waitOf(*inheriting, 10), milliseconds(10));
}

TEST_F(BandwidthLimiterTest, RecommendedRequestBytes) {
    struct Case {
        std::optional<std::int64_t> rate;
        std::int64_t maximum;
        std::int64_t expected;
    };
    // The result is a quarter of the rate, rounded down, then held between 1 and the maximum. A
    // rate of 3 gives 0 and is raised to 1; 1,048,575 gives 262,143, just under the maximum. A
    // maximum of zero or less still yields 1, so a request is never empty.
    const Case cases[] = {
        {std::nullopt, 262'144, 262'144}, {1, 262'144, 1},          {3, 262'144, 1},
        {4, 262'144, 1},                  {1000, 262'144, 250},     {1'048'575, 262'144, 262'143},
        {1'048'576, 262'144, 262'144},    {50'000'000, 262'144, 262'144},
        {std::nullopt, 0, 1},             {1000, 0, 1},             {1000, -7, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(root(c.rate)->recommendedRequestBytes(c.maximum), c.expected)
            << c.rate.value_or(-1) << " " << c.maximum;
    }
    // The inherited limit counts.
    EXPECT_EQ(child(std::nullopt, root(4000))->recommendedRequestBytes(262'144), 1000);
}

TEST(BandwidthLimiterStaticTest, ExtractorArguments) {
    struct Case {
        std::int64_t rate;
        const char* expected;
    };
    // The rate is written as plain digits with no unit suffix. Anything below 1 becomes "1", so a
    // rate of zero, unlimited elsewhere, turns into the tightest limit here.
    const Case cases[] = {
        {-5, "1"},           {0, "1"},           {1, "1"},           {999, "999"},
        {1000, "1000"},      {1500, "1500"},     {999'999, "999999"}, {1'000'000, "1000000"},
        {2'500'000, "2500000"}, {123'456'789, "123456789"},
    };
    for (const auto& c : cases) EXPECT_EQ(BandwidthLimiter::ytDlpLimitArgument(c.rate), c.expected) << c.rate;

    // Without a limit eight fragments are fetched at once; with one, however high, just a single
    // fragment.
    EXPECT_EQ(BandwidthLimiter::ytDlpConcurrentFragments(std::nullopt), 8);
    EXPECT_EQ(BandwidthLimiter::ytDlpConcurrentFragments(0), 8);
    EXPECT_EQ(BandwidthLimiter::ytDlpConcurrentFragments(-1), 8);
    EXPECT_EQ(BandwidthLimiter::ytDlpConcurrentFragments(1), 1);
    EXPECT_EQ(BandwidthLimiter::ytDlpConcurrentFragments(10'000'000), 1);
}

TEST(BandwidthLimiterStaticTest, LongChainsAreReleasedWithoutRecursion) {
    auto limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    // Each new limiter holds the previous one as its parent, so the last pointer keeps all 200,000
    // levels alive.
    for (int i = 0; i < 200'000; ++i) limiter = std::make_shared<BandwidthLimiter>(std::nullopt, limiter, true);
    limiter.reset();  // would overflow the stack if each level released the next from its destructor
    SUCCEED();
}

// The production clock and sleeper: a wait of a quarter hour ends as soon as
// the download is cancelled.
TEST(BandwidthLimiterStaticTest, RealWaitWakesOnCancellation) {
    BandwidthLimiter limiter(1000);
    limiter.acquire(250, {});
    std::stop_source stop;
    // Declared after the stop source, so its destructor joins the thread before the source goes
    // away.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.request_stop();
    });
    const auto started = steady_clock::now();
    // The bucket is already empty, so 900,000 bytes at 1000 bytes/s would take 900 s. The 60 s
    // bound below leaves room for a slow machine and still proves the wait was cut short.
    EXPECT_THROW(limiter.acquire(900'000, stop.get_token()), CancellationError);
    EXPECT_LT(steady_clock::now() - started, seconds(60));
}

TEST(BandwidthLimiterStaticTest, ManyThreadsShareOneChain) {
    auto clock = std::make_shared<SteadyClock>();
    auto sleeper = std::make_shared<NoSleeper>();
    auto global = std::make_shared<BandwidthLimiter>(1'000'000, BandwidthLimiter::Timing{clock, sleeper});
    std::vector<std::shared_ptr<BandwidthLimiter>> jobs;
    for (int i = 0; i < 4; ++i) jobs.push_back(std::make_shared<BandwidthLimiter>(500'000, global, true));
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        // The loop variable is copied because it changes while the threads run. Two threads share
        // each job, for example 0 and 4 both use job 0, and all of them charge the one global
        // limiter.
        threads.emplace_back([&, t] {
            auto& job = *jobs[t % jobs.size()];
            for (int i = 0; i < 2000; ++i) {
                job.acquire(job.recommendedRequestBytes(262'144), {});
                // The changing global rate stays between 1,000,000 and 1,001,500, above each job's
                // 500,000. The final check therefore does not depend on which thread wrote last.
                if (i % 500 == 0) global->setLimit(1'000'000 + i);
            }
        });
    }
    // Destroying the jthreads joins them, so all work on the chain has ended before the limit is
    // read.
    threads.clear();
    EXPECT_EQ(jobs[0]->effectiveLimit(), 500'000);
}

}  // namespace
}  // namespace tavro
