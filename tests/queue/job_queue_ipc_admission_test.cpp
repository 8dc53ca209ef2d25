/*
 * Drives the queue's download admission: a capture and its limits go into handleDownload, and the
 * messages that come back are folded into one Reply of error, receipt and rows. Tests save rows,
 * start a queue over them, and compare the answer and the remaining rows with what was there. A
 * stored row of the same media can serve a request that carries another identifier, and the answer
 * names the identifier that was asked for. One test sends requests from many threads to check that
 * the limit holds. A second fixture replaces the engine with one on scripted HTTP, to see when a
 * file link causes network requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/extract/page_extractor_substitutes.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/runtime/sleeper.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using namespace testkit;
using State = JobSummary::State;
using Disposition = DownloadReceipt::Disposition;

// Error and receipt are separate optionals, because a plain list carries neither. Rows stay empty
// both for an empty list and for a reply without one, so a test cannot tell those two apart from
// this struct.
struct Reply {
    std::optional<OutboundMessage::Error> error;
    std::optional<DownloadReceipt> receipt;
    std::vector<JobSummary> rows;
};

// The replies of one admission, in the shapes they may take: a receipt with
// its list, a plain list, or an error followed by a list.
Reply read(const std::vector<OutboundMessage>& replies) {
    Reply out;
    for (const auto& reply : replies) {
        if (const auto* error = std::get_if<OutboundMessage::Error>(&reply.value)) {
            // An admission may report one error at most. The next line would overwrite an earlier
            // one, so a second error is flagged before it is lost.
            EXPECT_FALSE(out.error);
            out.error = *error;
        } else if (const auto* jobs = std::get_if<OutboundMessage::Jobs>(&reply.value)) {
            out.rows = jobs->jobs;
        } else if (const auto* result = std::get_if<OutboundMessage::DownloadResult>(&reply.value)) {
            out.receipt = result->receipt;
            out.rows = result->jobs;
        } else {
            ADD_FAILURE() << "unexpected reply " << reply.type();
        }
    }
    return out;
}

class JobQueueIPCAdmissionTest : public ::testing::Test {
protected:
    // Gives each test a loaded, empty queue. A test that needs saved rows calls start() again,
    // which replaces this queue.
    JobQueueIPCAdmissionTest() { start({}); }

    void start(const std::vector<JobSummary>& rows) {
        // The queue before lets go of the files first: its close folds what
        // it saved into them.
        queue.reset();
        fixture.writeRows(rows);
        queue = fixture.make();
        ASSERT_FALSE(queue->loadPersisted());
    }

    // By default a request uses the standard limits and asks for a receipt. Passing false for the
    // last argument gives the older form of the answer, which has only the list.
    Reply download(const CaptureJob& capture, IPCDownloadLimits limits = {}, bool receipt = true) {
        return read(queue->handleDownload(capture, limits, receipt));
    }

    // Returns a copy that does not follow later changes, so tests call it again after each step.
    // An unknown identifier gives nullopt rather than a test failure.
    std::optional<JobSummary> stored(const std::string& jobId) const {
        for (const auto& row : queue->list())
            if (row.jobId == jobId) return row;
        return std::nullopt;
    }

    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
};

TEST(IPCDownloadLimitsTest, ClampsToAtLeastOneAndUnfinishedToTracked) {
    // The first argument limits tracked rows, the second unfinished ones. Values below one are
    // raised to one, and unfinished is then held to tracked: 10 and 50 give 10 unfinished.
    EXPECT_EQ(IPCDownloadLimits(0, 0), IPCDownloadLimits(1, 1));
    EXPECT_EQ(IPCDownloadLimits(10, 50).maxUnfinishedJobs, 10);
    EXPECT_EQ(IPCDownloadLimits(-5, -5).maxTrackedJobs, 1);
    EXPECT_EQ(IPCDownloadLimits(), IPCDownloadLimits(512, 32));
}

TEST_F(JobQueueIPCAdmissionTest, TheSameDownloadTwiceIsServedByTheFirstRow) {
    const Reply first = download(sampleQueueCapture("A1"));
    ASSERT_TRUE(first.receipt);
    EXPECT_EQ(*first.receipt, (DownloadReceipt{"A1", "A1", Disposition::newJob, State::queued}));

    // Only the identifier changes, so this is a second request for A1's media. The same two steps
    // build the repeated requests in the tests below.
    CaptureJob again = sampleQueueCapture("A1");
    again.jobId = "A2";
    const Reply second = download(again);
    ASSERT_TRUE(second.receipt);
    // The receipt names the identifier asked for first and the row that serves it second. A client
    // that asked for A2 therefore learns to follow A1, and no second row exists.
    EXPECT_EQ(*second.receipt, (DownloadReceipt{"A2", "A1", Disposition::reused, State::queued}));
    EXPECT_EQ(second.rows.size(), 1u);

    // Version 1: the list alone.
    const Reply plain = download(again, {}, false);
    EXPECT_FALSE(plain.receipt);
    EXPECT_FALSE(plain.error);
    EXPECT_EQ(plain.rows.size(), 1u);
}

TEST_F(JobQueueIPCAdmissionTest, APausedRowOfTheSameMediaIsResumed) {
    start({sampleQueueRow("P1", State::paused)});
    // The new request finds P1 by its media, not its identifier. The paused row is put back in the
    // queue and no P2 row is made.
    CaptureJob request = sampleQueueCapture("P1");
    request.jobId = "P2";
    const Reply reply = download(request);
    ASSERT_TRUE(reply.receipt);
    EXPECT_EQ(*reply.receipt, (DownloadReceipt{"P2", "P1", Disposition::resumed, State::queued}));
    EXPECT_EQ(stored("P1")->state, State::queued);
}

TEST_F(JobQueueIPCAdmissionTest, AResumeThatNeedsALoginIsReportedWithTheRowsSentence) {
    // The queue accepts a capture flagged like this, and pausing the row makes the next request
    // for its media go through a resume. That is the step at which the missing login is noticed.
    CaptureJob signedIn = sampleQueueCapture("L1");
    signedIn.source.credentialRefreshRequired = true;
    ASSERT_FALSE(queue->enqueueDownload(signedIn));
    queue->pause("L1");
    ASSERT_EQ(stored("L1")->state, State::paused);

    // The new request does not set the refresh flag; the refusal comes from the capture stored
    // with L1. The error is filed under L2, the identifier asked for, while L1 is the row that
    // moves from paused to error.
    CaptureJob request = sampleQueueCapture("L1");
    request.jobId = "L2";
    const Reply reply = download(request);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->jobId, "L2");
    EXPECT_EQ(reply.error->code, "loginRequired");
    EXPECT_EQ(reply.error->message,
              "Play this video again in your browser to refresh its login and signed URL, then save it again.");
    EXPECT_EQ(stored("L1")->state, State::error);
}

TEST_F(JobQueueIPCAdmissionTest, RefusalsCarryTheirCodeSentenceAndTheListAsItWas) {
    // The finished rows are marked verified so that they count as complete. With verified set to
    // false, the same media would be fetched again instead of refused.
    JobSummary doneOther = sampleQueueRow("D1", State::done);
    doneOther.verified = true;
    JobSummary doneSame = sampleQueueRow("S1", State::done);
    doneSame.verified = true;
    start({sampleQueueRow("W1", State::waiting), doneOther, doneSame});

    struct Case {
        const char* name;
        CaptureJob request;
        const char* code;
        const char* message;
    };
    CaptureJob held = sampleQueueCapture("W1");
    held.jobId = "W2";
    // The opposite mix to the case above: the media is new, but the identifier belongs to a
    // finished row. Sharing one identifier between two different media is what gets refused.
    CaptureJob otherMedia = sampleQueueCapture("X9");
    otherMedia.jobId = "D1";
    const Case cases[] = {
        {"held row of the same media", held, "waitingToStart", "Saved for later; choose Start in Downloading."},
        {"identifier of a finished row of other media", otherMedia, "duplicateJobId",
         "A different download already uses this job identifier."},
        {"identifier of the same finished media", sampleQueueCapture("S1"), "alreadyDownloaded",
         "This download already finished. Find it in the library, or choose Download again there to fetch another "
         "copy."},
    };
    for (const auto& c : cases) {
        // Taken anew for each case because the three share one queue. Both the list in the reply
        // and the stored rows must equal it, which also means each case starts from the same rows.
        const auto before = queue->list();
        const Reply reply = download(c.request);
        ASSERT_TRUE(reply.error) << c.name;
        EXPECT_EQ(reply.error->jobId, c.request.jobId) << c.name;
        EXPECT_EQ(reply.error->code, c.code) << c.name;
        EXPECT_EQ(reply.error->message, c.message) << c.name;
        EXPECT_EQ(reply.rows, before) << c.name;
        EXPECT_EQ(queue->list(), before) << c.name;
    }
}

TEST_F(JobQueueIPCAdmissionTest, ARowThatNeedsARetryIsRetriedUnderItsOwnIdentifier) {
    // Two finished rows can still need work for different reasons: one has a file that failed
    // verification, the other differs from a plain finished row only by its subtitle message.
    JobSummary badFile = sampleQueueRow("E1", State::done);
    badFile.verified = false;
    JobSummary withoutSubtitles = sampleQueueRow("E1", State::done);
    withoutSubtitles.message = "Subtitles unavailable for fr";
    struct Case {
        const char* name;
        JobSummary row;
        State after;  // a row saved without its subtitles keeps its media
    };
    const Case cases[] = {
        {"failed", sampleQueueRow("E1", State::error), State::queued},
        {"saved with a bad file", badFile, State::queued},
        {"saved without its subtitles", withoutSubtitles, State::done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses the identifier E1 again, so it needs a queue of its own instead of the
        // rows left by the case before.
        start({c.row});
        CaptureJob request = sampleQueueCapture("E1");
        request.jobId = "E2";
        const Reply reply = download(request);
        ASSERT_TRUE(reply.receipt);
        // The receipt points E2 at the existing row E1, and the list still has one row: a retry
        // reuses the row. The state afterwards shows whether the media is fetched again or only
        // its subtitles.
        EXPECT_EQ(*reply.receipt, (DownloadReceipt{"E2", "E1", Disposition::retried, c.after}));
        EXPECT_EQ(queue->list().size(), 1u);
    }
}

TEST_F(JobQueueIPCAdmissionTest, UnfinishedRowsAtTheLimitRefuseANewRowBeforeTheLibraryLimit) {
    std::vector<JobSummary> rows;
    // Four unfinished rows and one finished row make five tracked rows, so the two limits can be
    // reached separately.
    for (int i = 0; i < 4; ++i) rows.push_back(sampleQueueRow("Q" + std::to_string(i), State::queued));
    rows.push_back(sampleQueueRow("F0", State::done));
    start(rows);

    // Four unfinished rows meet a limit of four, while 100 tracked rows leave plenty of room, so
    // the answer must speak of unfinished downloads.
    const Reply unfinished = download(sampleQueueCapture("N1"), IPCDownloadLimits(100, 4));
    ASSERT_TRUE(unfinished.error);
    EXPECT_EQ(unfinished.error->code, "queueFull");
    EXPECT_EQ(unfinished.error->message,
              "Too many unfinished downloads. Finish, cancel, or clear jobs before adding another.");

    // Now four unfinished rows are below the limit of five, but five tracked rows already reach
    // the library limit. The code is the same, and only the sentence tells the client which limit
    // was hit.
    const Reply library = download(sampleQueueCapture("N1"), IPCDownloadLimits(5, 5));
    ASSERT_TRUE(library.error);
    EXPECT_EQ(library.error->code, "queueFull");
    EXPECT_EQ(library.error->message,
              "The download library reached its safety limit. Clear completed or failed jobs before adding another.");
    EXPECT_EQ(queue->list().size(), 5u);
}

TEST_F(JobQueueIPCAdmissionTest, ARetryMustFitUnderTheUnfinishedLimitBeforeItChangesTheFailedRow) {
    std::vector<JobSummary> rows;
    // Two queued rows fill the limit of two used below. The failed row does not count as
    // unfinished, but it would once it was queued again.
    for (int i = 0; i < 2; ++i) rows.push_back(sampleQueueRow("Q" + std::to_string(i), State::queued));
    rows.push_back(sampleQueueRow("E1", State::error));
    start(rows);

    // The same media is asked for under the failed row's own identifier and under a new one. Both
    // ways lead to a retry of E1, so both must be refused before its state is changed.
    for (const char* id : {"E1", "E2"}) {
        CaptureJob request = sampleQueueCapture("E1");
        request.jobId = id;
        const Reply reply = download(request, IPCDownloadLimits(512, 2));
        ASSERT_TRUE(reply.error) << id;
        EXPECT_EQ(reply.error->code, "queueFull") << id;
        EXPECT_EQ(stored("E1")->state, State::error) << id;
    }
}

TEST_F(JobQueueIPCAdmissionTest, ConcurrentRequestsNeverPassTheUnfinishedLimit) {
    // Each request is for different media, so none can be served by another's row. With room for
    // 8, exactly 8 must be admitted and the other 16 refused. If counting and adding were separate
    // steps, two threads could both see 7 rows and both add one.
    constexpr int requests = 24;
    constexpr int limit = 8;
    std::atomic<int> admitted{0};
    std::atomic<int> full{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < requests; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // counters are shared by reference and are atomic, since several threads may raise them at
        // once.
        clients.emplace_back([&, i] {
            const Reply reply = read(queue->handleDownload(sampleQueueCapture("C" + std::to_string(i)),
                                                           IPCDownloadLimits(512, limit), true));
            if (reply.receipt) ++admitted;
            if (reply.error && reply.error->code == "queueFull") ++full;
        });
    }
    // Joining comes before the counters are read, so they are final, and before the locals that
    // the threads refer to go out of scope.
    for (auto& client : clients) client.join();
    EXPECT_EQ(admitted, limit);
    EXPECT_EQ(full, requests - limit);
    EXPECT_EQ(queue->list().size(), static_cast<std::size_t>(limit));
}

class JobQueueFileAdmissionTest : public ::testing::Test {
protected:
    // The members already exist when this body runs, so the engine can be given the same client
    // that the tests script and count. It has to be replaced before make() builds the queue. The
    // load is checked with EXPECT because GoogleTest's fatal assertions cannot be used in a
    // constructor.
    JobQueueFileAdmissionTest() {
        EngineServices services;
        services.client = client;
        services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
        services.scratchRoot = fixture.support() / "scratch";
        services.sleeper = std::make_shared<NoSleeper>();
        services.pageExtractor = std::make_shared<MissingPageExtractor>();
        services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
        fixture.engine = Engine(std::move(services));
        queue = fixture.make();
        EXPECT_FALSE(queue->loadPersisted());
    }

    // The link is the same for each identifier, so two captures made here are requests for the
    // same file.
    static CaptureJob file(const std::string& jobId) {
        CaptureJob capture;
        capture.jobId = jobId;
        capture.kind = MediaKind::file;
        capture.pageTitle = "Archive";
        capture.source.url = "https://files.example/archive.zip";
        return capture;
    }

    // Shared with the engine, so a test can add responses after the queue is built and read the
    // requests that were sent.
    std::shared_ptr<MemoryHTTPClient> client = std::make_shared<MemoryHTTPClient>();
    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;
};

TEST_F(JobQueueFileAdmissionTest, AFileIsSizedBeforeItsRowUnlessARowAlreadyServesIt) {
    client->add("https://files.example/archive.zip", {200}, std::string(40'000, 'z'));
    const Reply first = read(queue->handleDownload(file("Z1"), {}, true));
    ASSERT_TRUE(first.receipt);
    EXPECT_EQ(first.receipt->disposition, Disposition::newJob);
    // The number of requests needed to size a file is left open; at least one must have been sent.
    // The count is kept as the baseline for the second request.
    const auto asked = client->requests().size();
    EXPECT_GE(asked, 1u);

    const Reply again = read(queue->handleDownload(file("Z2"), {}, true));
    ASSERT_TRUE(again.receipt);
    EXPECT_EQ(again.receipt->disposition, Disposition::reused);
    // An unchanged count shows that the existing row was found before any sizing. A repeated
    // request for a file already in the queue costs no network traffic.
    EXPECT_EQ(client->requests().size(), asked);
}

}  // namespace
}  // namespace tavro
