// The queue's one entry for the local protocol's business requests: what
// each request answers, and which refusals come before the queue acts.

#include <gtest/gtest.h>

#include <chrono>

#include "core/extract/yt_dlp_extractor.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/runtime/sleeper.h"
#include "tests/support/extract_fake_tool.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;
using State = JobSummary::State;
using M = InboundMessage;

// Serves both as the schedule of the row built by scheduledRow and as the schedule a CancelWaiting
// request names, so the same value matches one row and fails on a row that has no schedule.
constexpr const char* scheduleId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";

// Flattens a reply into one comparable string: message types joined by commas, with job and code
// added for errors. An error followed by a list reads "error(nobody:http),jobs". Sentences and
// list contents are left out, so tests that care about them look into the variant themselves.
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
    // The rows have to be on disk before the queue is made and loaded. A test that replaces
    // fixture.engine does so before calling this, because the queue is made here. The assertion
    // only returns from this helper, so a failed load is recorded while the calling test runs on.
    void start(const std::vector<JobSummary>& rows) {
        fixture.writeRows(rows);
        queue = fixture.make();
        ASSERT_FALSE(queue->loadPersisted());
    }
    // The flag tells the queue whether the client knows schedules. It defaults to false, so a test
    // has to ask for the schedule-aware behaviour explicitly.
    std::vector<OutboundMessage> handle(M::Value request, bool scheduledRows = false) {
        return queue->handle(M{std::move(request)}, scheduledRows);
    }
    // Reads the state afresh from the list on each call. A missing row returns State::error, the
    // same value as a failed row, but the recorded failure still fails a test that expected
    // State::error.
    State state(const std::string& jobId) const {
        for (const auto& r : queue->list())
            if (r.jobId == jobId) return r.state;
        ADD_FAILURE() << "no row " << jobId;
        return State::error;
    }

    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
};

// Starts 86,400 seconds, one day, after the current time, so the row cannot come due while a test
// runs. The start time, the schedule identifier and the mark of having been scheduled are set
// together, as the row is under a live schedule.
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
    // This row waits without a current schedule and keeps only the mark that it once had one. That
    // mark alone is enough to refuse a client that does not know schedules.
    JobSummary onceScheduled = sampleQueueRow("once", State::waiting);
    onceScheduled.hadScheduledStart = true;
    start({sampleQueueRow("queued", State::queued), sampleQueueRow("waiting", State::waiting), scheduledRow("sched"),
           onceScheduled, sampleQueueRow("paused", State::paused)});
    // Taken once and compared twice: after the first request and again after the refusals, to show
    // that neither the plain queries nor the refused cancels and start touched a row.
    const auto before = queue->list();

    EXPECT_EQ(shape(handle(M::RevealFolder{})), "jobs");
    EXPECT_EQ(queue->list(), before);
    EXPECT_EQ(shape(handle(M::ListJobs{"any-extension"})), "jobs");
    EXPECT_EQ(shape(handle(M::ListWorkspace{})), "workspace");
    EXPECT_EQ(shape(handle(M::FileSize{"not a link"})), "fileSizeResult");

    // A scheduled row is cancelled only through its schedule; a row that
    // once had one only by a client that knows schedules.
    EXPECT_EQ(shape(handle(M::Cancel{"sched"}, true)), "error(sched:scheduleUpdateRequired)");
    // The flag is false here, unlike in the request before, and that is what causes the refusal.
    // Cancel and Start are held to the same rule.
    EXPECT_EQ(shape(handle(M::Cancel{"once"}, false)), "error(once:scheduleUpdateRequired)");
    EXPECT_EQ(shape(handle(M::Start{"once"}, false)), "error(once:scheduleUpdateRequired)");
    EXPECT_EQ(queue->list(), before);

    // The schedule named here is the row's own, so the cancel is accepted and answers with its own
    // message. The next request names the same schedule for a row that has none and gets
    // badManifest with the list.
    EXPECT_EQ(shape(handle(M::CancelWaiting{"sched", std::string(scheduleId)}, true)), "cancelWaitingResult");
    EXPECT_EQ(shape(handle(M::CancelWaiting{"waiting", std::string(scheduleId)})), "error(waiting:badManifest),jobs");
    // The error is how a successful cancel is reported, not a refusal: the code is "cancelled" and
    // the row has moved to State::error.
    EXPECT_EQ(shape(handle(M::Cancel{"queued"})), "error(queued:cancelled)");
    EXPECT_EQ(state("queued"), State::error);

    // Pausing a row that is already paused is answered with the list like any other pause. The
    // resume after it then takes the same row to queued, so these requests depend on their order.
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
    // Same media under a new identifier. Download lets the existing row serve it and adds nothing,
    // so the list stays at one row; DownloadLater cannot be served that way and is refused under
    // the new identifier d2.
    CaptureJob same = sampleQueueCapture("d1");
    same.jobId = "d2";
    EXPECT_EQ(shape(handle(M::Download{same})), "jobs");
    EXPECT_EQ(queue->list().size(), 1u);
    EXPECT_EQ(shape(handle(M::DownloadLater{same})), "error(d2:alreadyActive),jobs");
}

// The stricter rules of the protocol's admission hold on this entry too: the
// same finished media under its own identifier is its own refusal, and a
// failed row is not started again past the unfinished limit.
TEST_F(JobQueueInboundTest, ADownloadIsRefusedAsTheProtocolAdmissionRefusesIt) {
    std::vector<JobSummary> rows = {sampleQueueRow("done", State::done), sampleQueueRow("failed", State::error)};
    // 32 queued rows fill the default limit for unfinished downloads. Starting the failed row
    // again would make 33, so it is refused and has to stay failed. The finished row meets its own
    // refusal, whatever room is left.
    for (int i = 0; i < 32; ++i) rows.push_back(sampleQueueRow("q" + std::to_string(i), State::queued));
    start(rows);
    EXPECT_EQ(shape(handle(M::Download{sampleQueueCapture("done")})), "error(done:alreadyDownloaded),jobs");
    EXPECT_EQ(shape(handle(M::Download{sampleQueueCapture("failed")})), "error(failed:queueFull),jobs");
    EXPECT_EQ(state("failed"), State::error);
}

// A stand-in yt-dlp lists two entries of any page, or fails while "fail"
// exists; the preview answers with the items or a lone error, never a list.
TEST_F(JobQueueInboundTest, ACollectionPreviewAnswersItsItemsOrALoneError) {
    // The tool's script and its data share this folder. The script looks for "fail" on each run,
    // so the test can switch from success to failure without building another engine or queue.
    const std::filesystem::path tools = fixture.support() / "tool";
    std::filesystem::create_directories(tools);
    testkit::writeFile(tools / "dump.json", R"({"entries": [{"url": "https://v.test/watch?v=1", "title": "One"},
                                                           {"url": "https://v.test/watch?v=2", "title": "Two"}]})");
    const auto tool = testkit::writeExtractFakeTool(
        tools, "if [ -f \"$here/fail\" ]; then exit 1; fi\ncat \"$here/dump.json\"\n");
    // The extractor gets a work folder inside the fixture and a manual clock, so its files stay
    // with the test and its time does not follow the real clock.
    YtDlpExtractorOptions options;
    options.workBase = fixture.support() / "work";
    options.clock = std::make_shared<ManualMonotonicClock>();
    EngineServices services;
    services.client = std::make_shared<MemoryHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = fixture.support() / "scratch";
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<YtDlpExtractor>(YtDlpHelpers{tool}, YtDlpExtractor::ProxyProvider{}, options);
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    // Has to come before start(), which makes the queue; the preview is answered through the
    // extractor of this engine.
    fixture.engine = Engine(std::move(services));
    start({sampleQueueRow("queued", State::queued)});
    // A preview only reports what it found. The comparison at the end shows that neither the good
    // answer nor the two errors added or changed a row.
    const auto before = queue->list();

    const auto replies = handle(M::CollectionPreview{"https://v.test/list"});
    ASSERT_EQ(shape(replies), "collectionResult");
    // The dump gives each entry a url and a title but no separate identifier, and the url is
    // expected in both of the first two fields of an item.
    const std::vector<CollectionItem> expected = {{"https://v.test/watch?v=1", "https://v.test/watch?v=1", "One"},
                                                  {"https://v.test/watch?v=2", "https://v.test/watch?v=2", "Two"}};
    EXPECT_EQ(std::get<OutboundMessage::CollectionResult>(replies[0].value).items, expected);

    // The link is the same as in the successful call, so the changed answer can only come from the
    // tool's exit status. The error is filed under the fixed name "collection", as no job exists
    // yet.
    testkit::writeFile(tools / "fail", "");
    const auto failed = handle(M::CollectionPreview{"https://v.test/list"});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].type(), "error");
    EXPECT_EQ(std::get<OutboundMessage::Error>(failed[0].value).jobId, "collection");
    EXPECT_EQ(shape(handle(M::CollectionPreview{"no link"})), "error(collection:unsupported)");
    EXPECT_EQ(queue->list(), before);
}

TEST_F(JobQueueInboundTest, ReviewRequestsReachTheQueuesReviews) {
    start({sampleQueueRow("w1", State::waiting)});
    // Each case pairs a request with the shape of its answer. The array is const, so handle()
    // receives a copy of the request and the table stays unchanged.
    const struct {
        M::Value request;
        const char* expected;
    } cases[] = {
        {M::ReviewJobs{"failed", "retry", std::nullopt}, "error(review:unavailable)"},
        {M::ReviewJobs{"saved", "start", std::nullopt}, "jobReview"},
        {M::ApplyJobReview{"V", {"a"}}, "error(review:staleReview)"},
    };
    // The cases run against one queue holding a single waiting row. There is no failed row to
    // retry, the waiting one can be offered for a start, and "V" does not name a current review,
    // which gives the three different answers.
    for (const auto& c : cases) EXPECT_EQ(shape(handle(c.request)), c.expected);
}

TEST_F(JobQueueInboundTest, MovesReorderTheListOrRefuseUnderTheMovedJob) {
    start({sampleQueueRow("q1", State::queued), sampleQueueRow("q2", State::queued),
           sampleQueueRow("w1", State::waiting), sampleQueueRow("w2", State::waiting)});
    // Reads the list when called, so the same lambda gives the order after each group of moves.
    const auto order = [&] {
        std::vector<std::string> ids;
        for (const auto& row : queue->list()) ids.push_back(row.jobId);
        return ids;
    };
    // The arguments are the moved row, the row it goes in front of, and the order the client last
    // saw. Moving q2 in front of q1 turns q1, q2 into q2, q1.
    EXPECT_EQ(shape(handle(M::MoveQueued{"q2", "q1", {"q1", "q2"}})), "jobs");
    // Without a target row the move goes to the end of its group, so w1 lands behind w2. The
    // queued rows keep their places.
    EXPECT_EQ(shape(handle(M::MoveWaiting{"w1", std::nullopt, {"w1", "w2"}})), "jobs");
    EXPECT_EQ(order(), (std::vector<std::string>{"q2", "q1", "w2", "w1"}));
    // A stale order and a malformed one are refused under the job named; a
    // refused saved-row move is its error alone.
    EXPECT_EQ(shape(handle(M::MoveQueued{"q1", "q2", {"q1", "q2"}})), "error(q1:badManifest),jobs");
    // The order given is current here; the fault is that the row is to be placed in front of
    // itself. The queued move before it names a valid target but still gives the order q1, q2 from
    // before the first move.
    EXPECT_EQ(shape(handle(M::MoveWaiting{"w2", "w2", {"w2", "w1"}})), "error(w2:badManifest)");
    EXPECT_EQ(order(), (std::vector<std::string>{"q2", "q1", "w2", "w1"}));
}

TEST_F(JobQueueInboundTest, ASavedRowMoveAnswersWithTheHostList) {
    std::vector<JobSummary> rows;
    // Five more finished rows than the host list shows, so done0 to done4 must drop out and done5
    // must be the first finished row listed.
    for (int i = 0; i < 35; ++i) rows.push_back(sampleQueueRow("done" + std::to_string(i), State::done));
    rows.push_back(sampleQueueRow("w1", State::waiting));
    rows.push_back(sampleQueueRow("w2", State::waiting));
    start(rows);

    // The answer is checked for both effects at once: w2 stands before w1 after the move, and the
    // list is cut to 2 unfinished and 30 finished rows, 32 in all.
    const auto replies = handle(M::MoveWaiting{"w2", "w1", {"w1", "w2"}});
    ASSERT_EQ(shape(replies), "jobs");
    const auto& listed = std::get<OutboundMessage::Jobs>(replies[0].value).jobs;
    // The host list: unfinished rows first, then the last 30 finished ones,
    // none with its saved capture.
    ASSERT_EQ(listed.size(), 32u);
    EXPECT_EQ(listed[0].jobId, "w2");
    EXPECT_EQ(listed[1].jobId, "w1");
    EXPECT_EQ(listed[2].jobId, "done5");
    for (const auto& row : listed) EXPECT_FALSE(row.capture) << row.jobId;
    EXPECT_EQ(listed, queue->listForHost());
}

TEST_F(JobQueueInboundTest, LookupsAndFolderRechecksAnswerWithTheirOwnMessage) {
    const JobSummary done = sampleQueueRow("done", State::done);
    start({done, sampleQueueRow("queued", State::queued)});

    // One link belongs to a finished row and the other to none. The unmatched link adds nothing
    // and causes no error, and the queued row is left out because it was not asked for.
    const auto found = handle(M::Lookup{{*done.sourceURL, "https://elsewhere.example/v"}});
    ASSERT_EQ(shape(found), "jobs");
    const auto& rows = std::get<OutboundMessage::Jobs>(found[0].value).jobs;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].jobId, "done");
    EXPECT_EQ(shape(handle(M::Lookup{{"https://elsewhere.example/v"}})), "jobs");

    // A folder name with characters that mean something in a URL still
    // names that folder, and only that folder.
    const std::filesystem::path odd = fixture.support().parent_path() / "Clips #2? 100%";
    std::filesystem::create_directories(odd);
    const auto rechecked = handle(M::RecheckFolder{odd.string()});
    ASSERT_EQ(shape(rechecked), "folderRecheckResult");
    EXPECT_EQ(std::get<OutboundMessage::FolderRecheckResult>(rechecked[0].value).imported, 0);

    // A folder that is not there: one error under "library", no list.
    const auto missing = handle(M::RecheckFolder{(odd / "gone").string()});
    ASSERT_EQ(missing.size(), 1u);
    // Finding the text at position 0 makes this a prefix check: it fixes the identifier "library"
    // and leaves the error code open. The full shape is printed when the check fails.
    EXPECT_EQ(shape(missing).rfind("error(library:", 0), 0u) << shape(missing);
}

}  // namespace
}  // namespace tavro
