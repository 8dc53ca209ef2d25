// The queue's one entry for the local protocol's business requests: what
// each request answers, and which refusals come before the queue acts.

#include <gtest/gtest.h>

#include <chrono>

#include "core/queue/job_queue.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace {

using namespace testkit;
using State = JobSummary::State;
using M = InboundMessage;

constexpr const char* scheduleId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

std::string shape(const std::vector<OutboundMessage>& replies) {
    std::string text;
    for (const auto& reply : replies) {
        if (!text.empty()) text += ",";
        text += std::string(reply.type());
        if (const auto* error = std::get_if<OutboundMessage::Error>(&reply.value))
            text += "(" + error->jobId + ":" + error->code + ")";
    }
    return text;
}

class JobQueueInboundTest : public ::testing::Test {
protected:
    void start(const std::vector<JobSummary>& rows) {
        fixture.writeRows(rows);
        queue = fixture.make();
        ASSERT_FALSE(queue->loadPersisted());
    }
    std::vector<OutboundMessage> handle(M::Value request, bool scheduledRows = false) {
        return queue->handle(M{std::move(request)}, scheduledRows);
    }
    State state(const std::string& jobId) const {
        for (const auto& r : queue->list())
            if (r.jobId == jobId) return r.state;
        ADD_FAILURE() << "no row " << jobId;
        return State::error;
    }

    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
};

JobSummary scheduledRow(const std::string& jobId) {
    JobSummary row = sampleQueueRow(jobId, State::scheduled);
    row.scheduledStartAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        86'400;
    row.scheduleId = scheduleId;
    row.hadScheduledStart = true;
    return row;
}

TEST_F(JobQueueInboundTest, RequestsAnswerInTheShapeOfTheirKind) {
    JobSummary onceScheduled = sampleQueueRow("once", State::waiting);
    onceScheduled.hadScheduledStart = true;
    start({sampleQueueRow("queued", State::queued), sampleQueueRow("waiting", State::waiting), scheduledRow("sched"),
           onceScheduled, sampleQueueRow("paused", State::paused)});
    const auto before = queue->list();

    EXPECT_EQ(shape(handle(M::RevealFolder{})), "jobs");
    EXPECT_EQ(queue->list(), before);
    EXPECT_EQ(shape(handle(M::ListJobs{"any-extension"})), "jobs");
    EXPECT_EQ(shape(handle(M::ListWorkspace{})), "workspace");
    EXPECT_EQ(shape(handle(M::FileSize{"not a link"})), "fileSizeResult");

    // A scheduled row is cancelled only through its schedule; a row that
    // once had one only by a client that knows schedules.
    EXPECT_EQ(shape(handle(M::Cancel{"sched"}, true)), "error(sched:scheduleUpdateRequired)");
    EXPECT_EQ(shape(handle(M::Cancel{"once"}, false)), "error(once:scheduleUpdateRequired)");
    EXPECT_EQ(shape(handle(M::Start{"once"}, false)), "error(once:scheduleUpdateRequired)");
    EXPECT_EQ(queue->list(), before);

    EXPECT_EQ(shape(handle(M::CancelWaiting{"sched", std::string(scheduleId)}, true)), "cancelWaitingResult");
    EXPECT_EQ(shape(handle(M::CancelWaiting{"waiting", std::string(scheduleId)})), "error(waiting:badManifest),jobs");
    EXPECT_EQ(shape(handle(M::Cancel{"queued"})), "error(queued:cancelled)");
    EXPECT_EQ(state("queued"), State::error);

    EXPECT_EQ(shape(handle(M::Pause{"paused"})), "jobs");
    EXPECT_EQ(shape(handle(M::Resume{"paused"})), "jobs");
    EXPECT_EQ(state("paused"), State::queued);
    EXPECT_EQ(shape(handle(M::SetSpeed{"paused", SpeedPreset::low})), "jobs");
    EXPECT_EQ(shape(handle(M::Redownload{"nobody"})), "error(nobody:http),jobs");
    EXPECT_EQ(shape(handle(M::ClearFailed{})), "jobs");
    EXPECT_EQ(shape(handle(M::ClearFinished{})), "jobs");
}

TEST_F(JobQueueInboundTest, ADownloadTakesTheProtocolAdmissionWithItsDefaultLimits) {
    start({});
    EXPECT_EQ(shape(handle(M::Download{sampleQueueCapture("d1")})), "jobs");
    EXPECT_EQ(state("d1"), State::queued);
    CaptureJob same = sampleQueueCapture("d1");
    same.jobId = "d2";
    EXPECT_EQ(shape(handle(M::Download{same})), "jobs");
    EXPECT_EQ(queue->list().size(), 1u);
    EXPECT_EQ(shape(handle(M::DownloadLater{same})), "error(d2:alreadyActive),jobs");
}

TEST_F(JobQueueInboundTest, RequestsWhoseOperationThisBuildLacksSaySoPlainly) {
    start({});
    const struct {
        M::Value request;
        const char* expected;
    } cases[] = {
        {M::ReviewJobs{"failed", "retry", std::nullopt}, "error(:unavailable)"},
        {M::ApplyJobReview{"V", {"a"}}, "error(:unavailable)"},
        {M::RecheckFolder{"/srv/media"}, "error(library:unavailable)"},
        {M::CollectionPreview{"https://site.example/list"}, "error(collection:unavailable)"},
        {M::MoveWaiting{"a", std::nullopt, {"a"}}, "error(a:unavailable)"},
        {M::MoveQueued{"a", std::nullopt, {"a"}}, "error(a:unavailable)"},
        {M::Lookup{{"https://site.example/v"}}, "error(:unavailable)"},
    };
    for (const auto& c : cases) EXPECT_EQ(shape(handle(c.request)), c.expected);
}

}  // namespace
}  // namespace tavro
