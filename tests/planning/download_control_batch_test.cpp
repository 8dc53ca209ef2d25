// The review of a bulk pause, resume or cancel: which rows it takes, which
// it marks changed or refused, and that it hands over one group only.

#include <gtest/gtest.h>

#include "core/planning/download_control_batch.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;
using Batch = DownloadControlBatch;
using testkit::sampleQueueRow;

const std::string changed = "This item changed. Close and open a new download-controls review.";

std::optional<Batch::ValidationError> refusalOf(const std::vector<JobSummary>& jobs) {
    try {
        Batch batch(jobs, "R");
        return std::nullopt;
    } catch (Batch::ValidationError error) {
        return error;
    }
}

const Batch::Row& rowOf(const Batch& batch, const std::string& jobId) {
    for (const auto& row : batch.rows())
        if (row.job.jobId == jobId) return row;
    throw std::runtime_error("no row " + jobId);
}

TEST(DownloadControlBatchTest, ConstructionTakesTheAdmittedRowsWithinTheLimits) {
    std::vector<JobSummary> jobs = {sampleQueueRow("w", State::waiting), sampleQueueRow("d", State::done)};
    EXPECT_EQ(refusalOf(jobs), Batch::ValidationError::empty);
    // Duplicates outside the admitted rows do not matter.
    jobs.push_back(sampleQueueRow("w", State::error));
    for (int i = 0; i < 32; ++i) jobs.push_back(sampleQueueRow("q" + std::to_string(i), State::queued));
    EXPECT_EQ(refusalOf(jobs), std::nullopt);
    jobs.push_back(sampleQueueRow("q0", State::paused));
    EXPECT_EQ(refusalOf(jobs), Batch::ValidationError::tooManyJobs);
    jobs.pop_back();
    jobs.pop_back();
    jobs.push_back(sampleQueueRow("q0", State::paused));
    EXPECT_EQ(refusalOf(jobs), Batch::ValidationError::duplicateIdentity);

    Batch batch({sampleQueueRow("w", State::waiting), sampleQueueRow("b", State::running),
                 sampleQueueRow("a", State::queued)},
                "R");
    ASSERT_EQ(batch.rows().size(), 2u);
    EXPECT_EQ(batch.rows()[0].job.jobId, "b");
    EXPECT_EQ(batch.action(), Batch::Action::pause);
    EXPECT_EQ(batch.revision(), "R");
    EXPECT_EQ(Batch::actionNamed("resume"), Batch::Action::resume);
    EXPECT_EQ(Batch::actionNamed("Resume"), std::nullopt);
}

TEST(DownloadControlBatchTest, RowsAreJudgedByTheActionAndTheCurrentList) {
    JobSummary noCapture = sampleQueueRow("bare", State::paused);
    noCapture.capture.reset();
    JobSummary foreign = sampleQueueRow("foreign", State::paused);
    foreign.capture->jobId = "someone-else";
    const std::vector<JobSummary> jobs = {sampleQueueRow("q", State::queued), sampleQueueRow("r", State::running),
                                          sampleQueueRow("p", State::paused), noCapture, foreign};
    Batch batch(jobs, "R");
    EXPECT_EQ(rowOf(batch, "p").unavailable, "Already paused.");
    EXPECT_TRUE(rowOf(batch, "q").canSelect());
    batch.setAllSelected(true);
    EXPECT_EQ(batch.selectedCount(), 2u);
    batch.setAction(Batch::Action::pause, jobs);  // the same action keeps the selection
    EXPECT_EQ(batch.selectedCount(), 2u);

    batch.setAction(Batch::Action::resume, jobs);
    EXPECT_EQ(batch.selectedCount(), 0u);
    EXPECT_EQ(rowOf(batch, "q").unavailable, "Only paused downloads can resume.");
    EXPECT_EQ(rowOf(batch, "r").unavailable, "Only paused downloads can resume.");
    EXPECT_TRUE(rowOf(batch, "p").canSelect());
    EXPECT_EQ(rowOf(batch, "bare").unavailable, "Saved download details are missing. Capture a fresh link.");
    EXPECT_EQ(rowOf(batch, "foreign").unavailable, "Saved download details are missing. Capture a fresh link.");
    batch.setSelected(true, "bare");
    batch.setSelected(true, "p");
    EXPECT_EQ(batch.selectedCount(), 1u);

    EXPECT_EQ(Batch::refusal(sampleQueueRow("w", State::waiting), Batch::Action::cancel),
              "No longer an admitted download.");
    EXPECT_EQ(Batch::refusal(sampleQueueRow("d", State::done), Batch::Action::pause),
              "No longer an admitted download.");
}

TEST(DownloadControlBatchTest, OnlyChangesBeyondProgressMarkARowChanged) {
    JobSummary base = sampleQueueRow("a", State::running);
    base.speedPreset.reset();
    base.capture->speedPreset = SpeedPreset::low;
    base.desktopRevision = "1";
    Batch batch({base}, "R");
    EXPECT_EQ(batch.rows()[0].job.speedPreset, SpeedPreset::low);

    JobSummary progressed = base;
    progressed.bytes = 1234;
    progressed.totalBytes = 9999;
    progressed.segmentsDone = 3;
    progressed.segmentsTotal = 9;
    progressed.bytesPerSecond = 55;
    JobSummary noRevision = base;
    noRevision.desktopRevision.reset();
    JobSummary otherRevision = base;
    otherRevision.desktopRevision = "2";
    JobSummary renamed = base;
    renamed.title = "Another title";
    JobSummary finished = base;
    finished.state = State::done;

    const struct {
        std::vector<JobSummary> current;
        std::optional<std::string> unavailable;
    } cases[] = {
        {{progressed}, std::nullopt}, {{noRevision}, std::nullopt}, {{otherRevision}, changed},
        {{renamed}, changed},         {{finished}, changed},        {{}, changed},
        {{base, base}, changed},      {{base}, std::nullopt},
    };
    for (const auto& c : cases) {
        batch.setAllSelected(true);
        batch.reconcile(c.current);
        EXPECT_EQ(batch.rows()[0].unavailable, c.unavailable);
        if (c.unavailable) {
            EXPECT_FALSE(batch.rows()[0].selected);
        }
    }
    // Selectable again once the list matches, but the selection stayed cleared.
    EXPECT_TRUE(batch.rows()[0].canSelect());
    EXPECT_FALSE(batch.rows()[0].selected);
    EXPECT_TRUE(Batch::matches(noRevision, base) && Batch::matches(base, noRevision));
}

TEST(DownloadControlBatchTest, OneGroupIsHandedOverAndThenTheBatchIsClosed) {
    const std::vector<JobSummary> jobs = {sampleQueueRow("a", State::queued), sampleQueueRow("b", State::running)};
    Batch batch(jobs, "R");
    EXPECT_TRUE(batch.begin(jobs).empty());
    EXPECT_FALSE(batch.hasAttempted());
    batch.setSelected(true, "b");
    batch.setSelected(true, "a");
    EXPECT_EQ(batch.begin(jobs), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(batch.hasAttempted());
    const Batch closed = batch;
    batch.setAllSelected(false);
    batch.setSelected(false, "a");
    batch.setAction(Batch::Action::cancel, jobs);
    batch.reconcile({});
    EXPECT_EQ(batch.rows(), closed.rows());
    EXPECT_EQ(batch.action(), Batch::Action::pause);
    EXPECT_TRUE(batch.begin(jobs).empty());
}

}  // namespace
}  // namespace tavro
