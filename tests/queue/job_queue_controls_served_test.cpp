// The controls on a queue whose downloads really run: files served slowly by
// a local nginx, fetched by the real engine at a concurrency of two, while
// rows are reordered, paused, cancelled, resumed, retried and started now.
// The queue's scheduling passes run when the test drives the scheduler.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/queue/job_queue.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using namespace std::chrono_literals;

CaptureJob fileCapture(const std::string& jobId, const std::string& url) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = "File " + jobId;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

class JobQueueControlsServedTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path www = fixture.support().parent_path() / "www";
        for (const char* name : {"a", "b", "c", "d", "w"}) {
            fs::create_directories(www / "slow");
            std::ofstream(www / "slow" / (std::string(name) + ".bin"), std::ios::binary)
                << std::string(450'000, name[0]);
        }
        server = std::make_unique<testkit::NginxServer>(
            testkit::NginxOptions{.root = www, .serverConfig = "    location /slow/ { limit_rate 100k; }\n"});
        fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch");
        queue = fixture.make();
    }
    JobSummary row(const std::string& jobId) const {
        for (const auto& r : queue->list())
            if (r.jobId == jobId) return r;
        ADD_FAILURE() << "no row " << jobId;
        return {};
    }
    // Drives the scheduling passes until the condition holds (real
    // downloads take real time; a test of what happens, not how fast).
    template <typename Condition>
    bool eventually(Condition condition, std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            fixture.scheduler.runDue();
            if (condition()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return condition();
    }
    std::string rows() const {
        std::string text;
        for (const auto& r : queue->list())
            text += r.jobId + " " + std::string(rawValue(r.state)) + " " + r.message.value_or("") + "\n";
        return text;
    }
    std::string link(const char* name) const { return server->url(std::string("/slow/") + name + ".bin"); }

    testkit::QueueFixture fixture;
    std::unique_ptr<testkit::NginxServer> server;
    std::shared_ptr<JobQueue> queue;
};

TEST_F(JobQueueControlsServedTest, ControlsActOnRunningDownloads) {
    for (const char* name : {"a", "b", "c", "d"}) ASSERT_EQ(queue->enqueueDownload(fileCapture(name, link(name))), std::nullopt);
    ASSERT_TRUE(eventually([&] { return row("a").state == State::running && row("b").state == State::running; }))
        << rows();
    // Reorder the two that wait: d now starts before c.
    ASSERT_EQ(queue->moveQueued("d", "c", {"c", "d"}), std::nullopt);
    EXPECT_EQ(queue->moveQueued("c", "d", {"c", "d"})->message(),
              "The queue changed. Refresh it before moving this download.");

    // Pausing a running download frees its slot for d, not c.
    queue->pause("a");
    EXPECT_EQ(row("a").state, State::paused);
    ASSERT_TRUE(eventually([&] { return row("d").state == State::running; })) << rows();
    EXPECT_EQ(row("c").state, State::queued);

    // Cancelling a running download: c takes its slot.
    EXPECT_EQ(queue->cancel("b"), std::nullopt);
    EXPECT_EQ(row("b").state, State::error);
    EXPECT_EQ(row("b").message, "cancelled");
    ASSERT_TRUE(eventually([&] { return row("c").state == State::running; })) << rows();

    // Resume goes to the end of the start order, retry brings the cancelled
    // row back, and a saved download starts now.
    queue->resume("a");
    EXPECT_EQ(row("a").state, State::queued);
    EXPECT_EQ(queue->redownload("b"), std::nullopt);
    EXPECT_EQ(row("b").state, State::queued);
    ASSERT_EQ(queue->enqueueWaiting(fileCapture("w", link("w"))), std::nullopt);
    EXPECT_EQ(row("w").state, State::waiting);
    EXPECT_EQ(queue->startWaiting("w", true), std::nullopt);
    EXPECT_EQ(row("w").state, State::queued);

    // Everything arrives whole.
    ASSERT_TRUE(eventually([&] {
        for (const char* name : {"a", "b", "c", "d", "w"})
            if (row(name).state != State::done) return false;
        return true;
    }, 240s)) << rows();
    for (const char* name : {"a", "b", "c", "d", "w"}) {
        const JobSummary done = row(name);
        ASSERT_TRUE(done.path) << name;
        EXPECT_EQ(fs::file_size(*done.path), 450'000u) << name;
    }
}

TEST_F(JobQueueControlsServedTest, ABatchPausesAndResumesRunningDownloadsTogether) {
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(queue->enqueueDownload(fileCapture(name, link(name))), std::nullopt);
    ASSERT_TRUE(eventually([&] { return row("a").state == State::running && row("b").state == State::running; }))
        << rows();
    DownloadControlBatch batch = queue->reviewDownloadControls();
    batch.setSelected(true, "a");
    batch.setSelected(true, "b");
    const auto group = batch.begin(queue->list(true));
    ASSERT_EQ(group, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(queue->controlDownloads(batch, group), std::nullopt) << rows();
    EXPECT_EQ(row("a").state, State::paused);
    EXPECT_EQ(row("b").state, State::paused);
    // Once the paused attempts have wound down, nothing but progress
    // changes until the review is applied.
    ASSERT_TRUE(eventually([&] { return row("c").state == State::running && queue->outstandingAttemptCount() == 1; }))
        << rows();

    DownloadControlBatch resume = queue->reviewDownloadControls();
    resume.setAction(DownloadControlBatch::Action::resume, queue->list(true));
    resume.setAllSelected(true);
    const auto resumed = resume.begin(queue->list(true));
    ASSERT_EQ(resumed, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(queue->controlDownloads(resume, resumed), std::nullopt) << rows();
    ASSERT_TRUE(eventually([&] {
        for (const char* name : {"a", "b", "c"})
            if (row(name).state != State::done) return false;
        return true;
    }, 240s)) << rows();
}

}  // namespace
}  // namespace tavro
