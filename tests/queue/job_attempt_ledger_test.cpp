// The attempt ledger decides which reports of overtaken attempts and file
// checks the queue drops; each test walks one path through its four states.

#include "core/queue/job_attempt_ledger.h"

#include <gtest/gtest.h>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

TEST(JobAttemptLedgerTest, OneAttemptRunsAtATimeAndOnlyTheCurrentOneReportsProgress) {
    JobAttemptLedger ledger;
    const auto first = ledger.begin("job");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->jobID, "job");
    EXPECT_TRUE(ledger.isRunning("job"));
    EXPECT_TRUE(ledger.acceptsProgress(*first));

    const JobAttemptLedger before = ledger;
    EXPECT_FALSE(ledger.begin("job"));  // still running
    EXPECT_EQ(ledger, before);

    // Invalidated while running: stale, but it still blocks a new attempt.
    ledger.invalidate("job");
    EXPECT_FALSE(ledger.isCurrent(*first));
    EXPECT_FALSE(ledger.acceptsProgress(*first));
    EXPECT_TRUE(ledger.isRunning("job"));
    EXPECT_FALSE(ledger.begin("job"));

    // A token that is not the running one retires nothing.
    EXPECT_FALSE(ledger.retire(JobAttemptToken{"job", "other"}));
    EXPECT_TRUE(ledger.retire(*first));
    EXPECT_FALSE(ledger.retire(*first));
    EXPECT_FALSE(ledger.isRunning("job"));

    const auto second = ledger.begin("job");
    ASSERT_TRUE(second);
    EXPECT_NE(second->generation, first->generation);
    EXPECT_TRUE(ledger.retire(*second));
    // Settled: its result still counts, its progress no longer does.
    EXPECT_TRUE(ledger.isCurrent(*second));
    EXPECT_FALSE(ledger.acceptsProgress(*second));
}

TEST(JobAttemptLedgerTest, InvalidatingAJobWithoutEntriesChangesNothing) {
    JobAttemptLedger ledger;
    ASSERT_TRUE(ledger.begin("other"));
    const JobAttemptLedger before = ledger;
    ledger.invalidate("job");
    EXPECT_EQ(ledger, before);
}

TEST(JobAttemptLedgerTest, ChecksCountUntilReplacedBegunOverInvalidatedOrConsumed) {
    JobAttemptLedger ledger;
    EXPECT_FALSE(ledger.verify("job", ""));
    EXPECT_EQ(ledger, JobAttemptLedger{});  // no attempt made for an empty path

    // A restored row that never ran in this process gets an attempt of its own.
    const auto check = ledger.verify("job", "/media/a.mp4");
    ASSERT_TRUE(check);
    EXPECT_FALSE(ledger.isRunning("job"));
    EXPECT_TRUE(ledger.isCurrent(check->attempt));
    EXPECT_TRUE(ledger.accepts(*check));

    const auto newer = ledger.verify("job", "/media/a.mp4");
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->attempt, check->attempt);
    EXPECT_NE(newer->request, check->request);
    EXPECT_FALSE(ledger.accepts(*check));
    EXPECT_FALSE(ledger.consume(*check));  // leaves the newer one in place
    EXPECT_TRUE(ledger.accepts(*newer));
    EXPECT_TRUE(ledger.consume(*newer));
    EXPECT_FALSE(ledger.consume(*newer));

    // A new attempt drops the pending check.
    const auto pending = ledger.verify("job", "/media/a.mp4");
    ASSERT_TRUE(pending);
    const auto attempt = ledger.begin("job");
    ASSERT_TRUE(attempt);
    EXPECT_FALSE(ledger.accepts(*pending));

    // A check while the attempt runs belongs to it; invalidation ends it.
    const auto during = ledger.verify("job", "/media/a.mp4");
    ASSERT_TRUE(during);
    EXPECT_EQ(during->attempt, *attempt);
    ledger.invalidate("job");
    EXPECT_FALSE(ledger.accepts(*during));
    // Stale and still winding down: no check is issued.
    EXPECT_FALSE(ledger.verify("job", "/media/a.mp4"));
    ASSERT_TRUE(ledger.retire(*attempt));
    EXPECT_TRUE(ledger.verify("job", "/media/a.mp4"));
}

}  // namespace
}  // namespace tavro
