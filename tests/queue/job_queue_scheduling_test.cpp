// The scheduling pass seen from outside: which admitted rows it starts and
// which it holds back (a stopped queue, a queue or category nobody defines,
// a saved destination the rules no longer accept), and that a queue or
// category recorded as removed releases its rows.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/queue/job_queue.h"
#include "core/queue/workspace_file.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::QueueFixture;

// A queued row of a plain file the memory client serves, as a job file
// written by an earlier run holds it.
JobSummary queuedServedRow(QueueFixture& fixture, const std::string& jobId) {
    const std::string url = "https://files.example/" + jobId + ".bin";
    fixture.http->add(url, {200}, std::string(2048, 'h'));
    CaptureJob capture;
    capture.jobId = jobId;
    capture.kind = MediaKind::file;
    capture.pageTitle = "File " + jobId;
    capture.source.url = url;
    capture.selection = Selection{};
    capture.expectedBytes = 2048;
    JobSummary row = JobSummary::make(jobId, capture.pageTitle, State::queued, capture, JobCategory::file);
    row.sourceURL = url;
    row.admittedFolder = fs::weakly_canonical(fixture.output()).string();
    return row;
}

std::map<std::string, State> statesOf(const JobQueue& queue) {
    std::map<std::string, State> states;
    for (const auto& row : queue.list(true)) states[row.jobId] = row.state;
    return states;
}

TEST(JobQueueSchedulingTest, HeldBackRowsStayQueuedWhileTheOthersRun) {
    QueueFixture fixture;
    // The workspace file takes UUID ids only (any other id makes the whole
    // file unreadable, which would hold back every row that names a queue).
    const std::string stoppedQueue = "5E1B0C6A-0000-4000-8000-000000000001";
    const std::string runningQueue = "5E1B0C6A-0000-4000-8000-000000000002";
    const std::string removedQueue = "5E1B0C6A-0000-4000-8000-000000000003";
    const std::string removedCategory = "5E1B0C6A-0000-4000-8000-000000000004";
    DownloadWorkspaceDefinitions definitions;
    definitions.queues = {NamedDownloadQueue{stoppedQueue, "Night", true},
                          NamedDownloadQueue{runningQueue, "Day", false}};
    definitions.removedQueueIds = std::set<std::string>{removedQueue};
    definitions.removedCategoryIds = std::set<std::string>{removedCategory};
    fixture.writeWorkspace(definitions);
    ASSERT_FALSE(readWorkspaceFile(fixture.workspaceFile()).unreadable);

    struct Case {
        const char* jobId;
        std::function<void(JobSummary&)> arrange;
        bool runs;
    };
    const std::vector<Case> cases = {
        {"plain", [](JobSummary&) {}, true},
        {"running-queue", [&](JobSummary& r) { r.queueId = runningQueue; }, true},
        {"stopped-queue", [&](JobSummary& r) { r.queueId = stoppedQueue; }, false},
        {"undefined-queue", [](JobSummary& r) { r.queueId = "5E1B0C6A-0000-4000-8000-0000000000AA"; }, false},
        {"removed-queue", [&](JobSummary& r) { r.queueId = removedQueue; }, true},
        {"undefined-category", [](JobSummary& r) { r.categoryId = "5E1B0C6A-0000-4000-8000-0000000000BB"; }, false},
        {"removed-category", [&](JobSummary& r) { r.categoryId = removedCategory; }, true},
        {"dot-named-file",
         [](JobSummary& r) {
             r.destination = DownloadDestination{std::nullopt, ".profile", DownloadDestination::Collision::keepBoth};
             r.capture->destination = r.destination;
         },
         false},
        {"relative-admitted-folder", [](JobSummary& r) { r.admittedFolder = "Downloads/relative"; }, false},
        {"admitted-folder-with-dots", [&](JobSummary& r) { r.admittedFolder = (fixture.output() / ".." / "x").string(); },
         false},
    };
    std::vector<JobSummary> rows;
    for (const auto& c : cases) {
        JobSummary row = queuedServedRow(fixture, c.jobId);
        c.arrange(row);
        if (row.capture) {
            row.capture->queueId = row.queueId;
            row.capture->categoryId = row.categoryId;
        }
        rows.push_back(std::move(row));
    }
    fixture.writeRows(rows);
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    DownloadPreferences preferences;
    preferences.maxConcurrent = 8;
    preferences.fileConnections = 1;
    queue->setPreferences(preferences);
    fixture.scheduler.runDue();

    std::size_t expectedToRun = 0;
    for (const auto& c : cases) expectedToRun += c.runs ? 1 : 0;
    testkit::queueEventually([&] {
        std::size_t done = 0;
        for (const auto& [id, state] : statesOf(*queue)) done += state == State::done ? 1 : 0;
        return done == expectedToRun && queue->outstandingAttemptCount() == 0;
    });
    // A later pass changes nothing for the held rows.
    fixture.scheduler.runDue();

    const auto states = statesOf(*queue);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobId);
        ASSERT_TRUE(states.contains(c.jobId));
        EXPECT_EQ(states.at(c.jobId), c.runs ? State::done : State::queued);
    }
    EXPECT_EQ(queue->outstandingAttemptCount(), 0u);
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
