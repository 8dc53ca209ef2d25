// The transfer lists' derived lists and texts: search and order, the
// source-and-output line, and the status line, as pure functions of jobs.

#include "app/window/transfer_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fetch/file_downloader.h"
#include "core/queue/scheduled_start_time.h"
#include "core/runtime/sleeper.h"
#include "tests/support/fetch_test_support.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

JobSummary job(const std::string& id, const std::string& title, State state = State::queued) {
    return JobSummary::make(id, title, state);
}

std::vector<std::string> ids(const std::vector<JobSummary>& jobs) {
    std::vector<std::string> out;
    for (const JobSummary& j : jobs) out.push_back(j.jobId);
    return out;
}

TEST(TransferTextsTest, SearchTrimsTheQueryAndMatchesTitlesOrTheRedactedPageWithoutRegardToCase) {
    JobSummary a = job("a", "Morning News");
    a.pageURL = "https://alice:s3cret@video.example.com/watch?v=1";
    JobSummary b = job("b", "Evening show");
    b.sourceURL = "https://cdn.example.org/clip.mp4";
    JobSummary c = job("c", "Other");
    const std::vector<JobSummary> jobs{a, b, c};

    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"", {"a", "b", "c"}},
        {"   \n", {"a", "b", "c"}},
        {"  news  ", {"a"}},
        {"NEWS", {"a"}},
        {"VIDEO.example", {"a"}},
        {"cdn.EXAMPLE.org", {"b"}},
        // The page's user name and password are not part of what is searched.
        {"alice", {}},
        {"s3cret", {}},
        {"o", {"a", "b", "c"}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ids(displayedTransfers(jobs, test.query, LibraryOrder::defaultOrder)), test.expected)
            << "query '" << test.query << "'";
}

TEST(TransferTextsTest, TitleOrdersCompareNumbersByValueAndKeepEqualTitlesInTheModelsOrder) {
    const std::vector<JobSummary> jobs{job("p10", "Part 10"), job("p2", "Part 2"), job("x1", "same"),
                                       job("p1", "part 1"), job("x2", "Same")};
    EXPECT_EQ(ids(displayedTransfers(jobs, "", LibraryOrder::titleAscending)),
              (std::vector<std::string>{"p1", "p2", "p10", "x1", "x2"}));
    EXPECT_EQ(ids(displayedTransfers(jobs, "", LibraryOrder::titleDescending)),
              (std::vector<std::string>{"x1", "x2", "p10", "p2", "p1"}));
    EXPECT_EQ(ids(displayedTransfers(jobs, "", LibraryOrder::defaultOrder)),
              (std::vector<std::string>{"p10", "p2", "x1", "p1", "x2"}));
}

TEST(TransferTextsTest, TheQueueFilterKeepsDefaultOrNamedQueuesOnly) {
    JobSummary a = job("a", "A");
    JobSummary b = job("b", "B");
    b.queueId = "Q1";
    JobSummary c = job("c", "C");
    c.queueId = "Q2";
    const std::vector<JobSummary> jobs{a, b, c};
    EXPECT_EQ(ids(shownTransfers(jobs, DownloadQueueFilter::all(), "", LibraryOrder::defaultOrder)),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ids(shownTransfers(jobs, DownloadQueueFilter::defaultQueue(), "", LibraryOrder::defaultOrder)),
              (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(shownTransfers(jobs, DownloadQueueFilter::named("Q2"), "", LibraryOrder::defaultOrder)),
              (std::vector<std::string>{"c"}));
}

TEST(TransferTextsTest, SourceAndOutputNamesTheHostTheOutputAndTheWorkspacesQueueAndCategory) {
    DownloadWorkspace workspace = DownloadWorkspace::empty();
    workspace.queues.push_back(NamedDownloadQueue{"Q1", "Night", true});
    workspace.queues.push_back(NamedDownloadQueue{"Q2", "Day", false});
    workspace.categories.push_back(DownloadCategory{"C1", "Clips", std::nullopt, std::nullopt});

    JobSummary file = job("f", "F");
    file.category = JobCategory::file;
    file.sourceURL = "https://files.example.com/a.zip";
    file.queueId = "Q1";
    file.categoryId = "C1";

    JobSummary audio = job("m", "M");
    audio.pageURL = "https://www.example.com/watch";
    CaptureJob capture;
    capture.jobId = "m";
    capture.output = MediaOutput{MediaOutput::Audio::m4a};
    audio.capture = capture;

    JobSummary tall = job("t", "T");
    tall.pageURL = "https://v.example.net/x";
    CaptureJob limited;
    limited.jobId = "t";
    Selection selection;
    selection.height = 720;
    limited.selection = selection;
    tall.capture = limited;
    tall.queueId = "gone";
    tall.categoryId = "gone";

    JobSummary nowhere = job("n", "N");
    nowhere.sourceURL = "not a link";

    JobSummary mp3 = job("p", "P");
    mp3.sourceURL = "https://a.example/1";
    mp3.output = MediaOutput{MediaOutput::Audio::mp3};
    mp3.queueId = "Q2";

    EXPECT_EQ(transferSourceAndOutput(file, workspace),
              "files.example.com \u00B7 Original file \u00B7 Night (stopped) \u00B7 Clips");
    EXPECT_EQ(transferSourceAndOutput(audio, workspace), "www.example.com \u00B7 M4A audio");
    EXPECT_EQ(transferSourceAndOutput(tall, workspace), "v.example.net \u00B7 Video \u00B7 up to 720p");
    EXPECT_EQ(transferSourceAndOutput(nowhere, workspace), "Source unavailable \u00B7 Video");
    EXPECT_EQ(transferSourceAndOutput(mp3, workspace), "a.example \u00B7 MP3 audio \u00B7 Day");
}

TEST(TransferTextsTest, StatusLinesFollowTheStateTheStartBlockAndTheStartTime) {
    const std::string stopped = "Queue stopped. Start the named queue before starting this download.";
    JobSummary running = job("r", "R", State::running);
    running.bytes = 10'485'760;
    running.totalBytes = 23'383'245;
    running.bytesPerSecond = 2'621'440;
    EXPECT_EQ(transferStatus(running, std::nullopt, "UTC"),
              "Downloading \u00B7 45% \u00B7 2.5 MB/s \u00B7 10.0 MB / 22.3 MB");

    const JobSummary queued = job("q", "Q", State::queued);
    EXPECT_EQ(transferStatus(queued, std::nullopt, "UTC"),
              "Queued \u00B7 Waiting for a slot \u00B7 " + queued.transferSizeLabel());
    EXPECT_EQ(transferStatus(queued, stopped, "UTC"),
              "Queued \u00B7 " + stopped + " \u00B7 " + queued.transferSizeLabel());

    JobSummary waiting = job("w", "W", State::waiting);
    EXPECT_EQ(transferStatus(waiting, std::nullopt, "UTC"), waiting.progressLabel());
    waiting.waitingNeedsSourceRefresh = true;
    const auto block = heldStartBlock(waiting, std::nullopt);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, "This link needs refreshing.");
    EXPECT_EQ(transferStatus(waiting, block, "UTC"), "Waiting to start \u00B7 This link needs refreshing.");
    // The workspace's block comes first.
    EXPECT_EQ(heldStartBlock(waiting, stopped), stopped);

    JobSummary scheduled = job("s", "S", State::scheduled);
    scheduled.scheduledStartAt = 1'924'000'000;
    const std::string label = ScheduledStartTime::label(1'924'000'000, "UTC");
    EXPECT_EQ(transferStatus(scheduled, std::nullopt, "UTC"), "Scheduled \u00B7 " + label);
    EXPECT_EQ(transferStatus(scheduled, stopped, "UTC"), "Scheduled \u00B7 " + label + " \u00B7 " + stopped);
    scheduled.message = "Will start soon";
    EXPECT_EQ(transferStatus(scheduled, std::nullopt, "UTC"), "Scheduled \u00B7 " + label + " \u00B7 Will start soon");
    EXPECT_EQ(inspectorStatus(scheduled, "UTC"), "Scheduled \u00B7 " + label);
    EXPECT_EQ(inspectorStatus(running, "UTC"), running.progressLabel());
}

TEST(TransferTextsTest, ARangedDownloadShowsItsPercentageAndBytesWhileItRuns) {
    // What a 4-connection download reports while its parts come in, as the
    // row of its job carries it.
    const std::string body = testkit::fetchPatternBody(8 * FileDownloadLimits::progressStepBytes);
    testkit::FunctionHTTPClient client(testkit::rangedResourceHandler(body, {{"ETag", "\"v1\""}}));
    NoSleeper sleeper;
    BandwidthLimiter limiter{std::nullopt};
    testkit::TempFolder folder;
    std::vector<ProgressUpdate> reports;
    Source source;
    source.url = "https://media.example/big.bin";
    FileDownloader({client, sleeper, limiter, 3})
        .download(source, folder / "big.bin", FileDownloadOptions{.connections = 4},
                  [&](const ProgressUpdate& update) { reports.push_back(update); });
    ASSERT_GE(reports.size(), 2u);
    const ProgressUpdate& underWay = reports.front();
    ASSERT_LT(underWay.bytes, underWay.totalBytes);

    JobSummary row = job("p", "Parts", State::running);
    row.bytes = underWay.bytes;
    row.totalBytes = underWay.totalBytes;
    row.segmentsDone = underWay.segmentsDone;
    row.segmentsTotal = underWay.segmentsTotal;
    row.bytesPerSecond = 1'048'576;
    EXPECT_EQ(transferStatus(row, std::nullopt, "UTC"),
              "Downloading \u00B7 25% \u00B7 1.0 MB/s \u00B7 512 KB / 2.0 MB");
}

}  // namespace
}  // namespace tavro
