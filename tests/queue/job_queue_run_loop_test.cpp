// The run loop's guarantees that outcomes alone do not show: progress
// thinned to about four notifications a second plus trailing ones (on the
// manual clock), failures that are not the engine's own shown as one fixed
// sentence with the detail redacted in the log, a cancel whose save failed
// retried and never undone by a restart, and the finished file's check run
// with the queue's lock released.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/queue/attempt_failure.h"
#include "core/queue/job_queue.h"
#include "core/util/cancellation.h"
#include "core/queue/queue_messages.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::QueueFixture;
using namespace std::chrono_literals;

JobSummary rowOf(const JobQueue& queue, const std::string& jobId) {
    for (const auto& row : queue.list())
        if (row.jobId == jobId) return row;
    ADD_FAILURE() << "no row " << jobId;
    return {};
}

// Waits in real time for work of real threads (downloads, ffprobe); a test
// of what happens, never of how fast.
template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

CaptureJob fileCapture(const std::string& jobId, const std::string& url) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = "File " + jobId;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

TEST(JobQueueRunLoopTest, ProgressOfFourDownloadsNotifiesAboutFourTimesASecondPlusTrailingCalls) {
    QueueFixture fixture;
    // Streams of many small segments, each segment a progress report.
    testkit::NginxServer server({.mediaTypes = true, .serverConfig = "    location /slow/ { limit_rate 32k; }\n"});
    testkit::makeLongHlsPlaylist(server.documentRoot() / "slow" / "s0", 200);
    for (int i = 1; i < 4; ++i)
        fs::copy(server.documentRoot() / "slow" / "s0", server.documentRoot() / "slow" / ("s" + std::to_string(i)),
                 fs::copy_options::recursive);
    fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch");
    const auto queue = fixture.make();
    DownloadPreferences preferences;
    preferences.maxConcurrent = 4;
    queue->setPreferences(preferences);

    // Trailing notifications run where the manual scheduler runs them: on
    // this thread, inside advance(). Immediate ones come from the engine's.
    const auto testThread = std::this_thread::get_id();
    std::atomic<int> immediate{0};
    std::atomic<int> trailing{0};
    std::atomic<bool> counting{false};
    queue->setOnChange([&] {
        if (!counting) return;
        (std::this_thread::get_id() == testThread ? trailing : immediate)++;
    });
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        CaptureJob stream = fileCapture("p" + n, server.url("/slow/s" + n + "/index.m3u8"));
        stream.kind = MediaKind::hls;
        ASSERT_EQ(queue->enqueueDownload(stream), std::nullopt);
    }
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] {
        const auto rows = queue->list();
        return std::all_of(rows.begin(), rows.end(), [](const JobSummary& row) {
            return row.state == State::running && row.segmentsDone.value_or(0) > 0;
        });
    }, 30s)) << [&] {
        std::string rows;
        for (const auto& row : queue->list())
            rows += row.jobId + " " + std::string(rawValue(row.state)) + " " + std::to_string(row.bytes.value_or(-1)) +
                    " " + row.message.value_or("") + "\n";
        return rows;
    }();
    // Out of a quiet spell, then one second of the queue's clock, moved in
    // small steps, while the four send progress all along.
    fixture.scheduler.advance(1s);
    const auto reportsBefore = fixture.log->events().size();
    counting = true;
    for (int step = 0; step < 100; ++step) {
        std::this_thread::sleep_for(40ms);
        fixture.scheduler.advance(10ms);
    }
    counting = false;
    std::size_t reports = 0;
    const auto events = fixture.log->events();
    for (std::size_t i = reportsBefore; i < events.size(); ++i) reports += events[i].event == "job.progress" ? 1 : 0;

    // 1 s at one call per 0.25 s, the first at once: at most 5 immediate
    // calls, and at most one trailing call after each of them.
    EXPECT_LE(immediate.load(), 5);
    EXPECT_LE(trailing.load(), 5);
    EXPECT_GE(immediate.load(), 2);
    EXPECT_GE(trailing.load(), 1);
    // Far more progress arrived than was announced.
    EXPECT_GT(reports, static_cast<std::size_t>(immediate.load() + trailing.load()) * 2);

    for (int i = 0; i < 4; ++i) EXPECT_EQ(queue->cancel("p" + std::to_string(i)), std::nullopt);
}

TEST(AttemptFailureTest, OnlyTheEnginesOwnErrorsReachTheRowAsTheyAre) {
    const auto of = [](auto error) { return describeAttemptFailure(std::make_exception_ptr(error)); };
    EXPECT_EQ(of(CancellationError()), (AttemptFailure{"cancelled", "cancelled", std::nullopt}));
    EXPECT_EQ(of(EngineError::cancelled()), (AttemptFailure{"cancelled", "cancelled", std::nullopt}));
    EXPECT_EQ(of(EngineError::expired("The link expired.")), (AttemptFailure{"The link expired.", "expired", std::nullopt}));
    EXPECT_EQ(of(EngineError::waitingToStart()).code, "waitingToStart");

    // A library's text may carry a link with its token: the row gets one
    // sentence, the log the text without the token.
    const AttemptFailure other = of(std::runtime_error("GET https://cdn.example/v.bin?token=SECRET123abc: reset"));
    EXPECT_EQ(other.message, std::string(QueueMessages::downloadFailed));
    EXPECT_EQ(other.code, "error");
    ASSERT_TRUE(other.detail);
    EXPECT_EQ(other.detail->find("SECRET123abc"), std::string::npos) << *other.detail;
    EXPECT_NE(other.detail->find("reset"), std::string::npos);
    EXPECT_EQ(of(42).message, std::string(QueueMessages::downloadFailed));
}

TEST(JobQueueRunLoopTest, AFailedDownloadLeavesNoTokenInTheRowTheFileOrTheLog) {
    QueueFixture fixture;
    fixture.http->setArrivalHook([](const HTTPRequest&) {
        throw std::runtime_error("socket layer: GET https://cdn.example/v.bin?token=SECRET123abc failed");
    });
    const auto queue = fixture.make();
    ASSERT_EQ(queue->enqueueDownload(fileCapture("f1", "https://cdn.example/v.bin?token=SECRET123abc")), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "f1").state == State::error; }));
    ASSERT_TRUE(eventually([&] { return queue->outstandingAttemptCount() == 0; }));
    const JobSummary row = rowOf(*queue, "f1");
    ASSERT_TRUE(row.message);
    EXPECT_EQ(row.message->find("SECRET123abc"), std::string::npos);
    EXPECT_FALSE(row.path);
    EXPECT_EQ(fixture.savedRows().at(0).message, row.message);
    bool failureLogged = false;
    for (const auto& event : fixture.log->events()) {
        EXPECT_EQ(event.message.find("SECRET123abc"), std::string::npos) << event.event;
        failureLogged |= event.event == "job.error" && event.jobId == "f1";
    }
    EXPECT_TRUE(failureLogged);
}

TEST(JobQueueRunLoopTest, AnEngineFailureKeepsItsOwnSentenceAndCode) {
    QueueFixture fixture;
    fixture.http->setArrivalHook(
        [](const HTTPRequest&) { throw EngineError::expired("The link expired. Open the page again."); });
    const auto queue = fixture.make();
    ASSERT_EQ(queue->enqueueDownload(fileCapture("e1", "https://cdn.example/v.bin")), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "e1").state == State::error; }));
    EXPECT_EQ(rowOf(*queue, "e1").message, "The link expired. Open the page again.");
    bool logged = false;
    for (const auto& event : fixture.log->events())
        if (event.event == "job.error" && event.jobId == "e1") logged = event.code == "expired";
    EXPECT_TRUE(logged);
}

TEST(JobQueueRunLoopTest, ACancelWhoseSaveFailedIsRetriedAndNeverComesBackAfterARestart) {
    for (const bool retryBeforeRestart : {true, false}) {
        SCOPED_TRACE(retryBeforeRestart ? "retried" : "restarted before the retry");
        QueueFixture fixture;
        // The download hangs until it is stopped.
        fixture.http->setDelayNanoseconds(std::uint64_t{3600} * 1'000'000'000);
        auto queue = fixture.make();
        ASSERT_EQ(queue->enqueueDownload(fileCapture("c1", "https://cdn.example/c.bin")), std::nullopt);
        fixture.scheduler.runDue();
        ASSERT_EQ(rowOf(*queue, "c1").state, State::running);

        fixture.fileSystem->failRenames = true;
        const auto answer = queue->cancel("c1");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->message(), std::string(QueueMessages::changeNotSaved));
        EXPECT_EQ(rowOf(*queue, "c1").state, State::error);
        EXPECT_EQ(fixture.savedRows().at(0).state, State::running);
        bool warned = false;
        for (const auto& event : fixture.log->events()) warned |= event.event == "queue.saveFailed";
        EXPECT_TRUE(warned);

        fixture.fileSystem->failRenames = false;
        if (retryBeforeRestart) {
            fixture.scheduler.advance(QueueLimits::saveRetryDelay);
            EXPECT_EQ(fixture.savedRows().at(0).state, State::error);
        }
        queue.reset();
        EXPECT_EQ(fixture.savedRows().at(0).state, State::error);

        const auto again = fixture.make();
        ASSERT_EQ(again->loadPersisted(), std::nullopt);
        fixture.scheduler.runDue();
        const JobSummary row = rowOf(*again, "c1");
        EXPECT_EQ(row.state, State::error);
        EXPECT_EQ(row.message, "cancelled");
        EXPECT_EQ(again->outstandingAttemptCount(), 0u);
    }
}

TEST(JobQueueRunLoopTest, TheFinishedFilesCheckRunsWithTheLockReleasedAndComesBackThroughTheLedger) {
    QueueFixture fixture;
    testkit::NginxServer server({.mediaTypes = true});
    testkit::makeProgressiveClip(server.documentRoot() / "clip.mp4", 2);
    // An ffprobe that waits at a gate the test opens.
    const fs::path gate = fixture.support() / "gate";
    const fs::path probe = fixture.support() / "gated-ffprobe";
    {
        std::ofstream script(probe);
        script << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.02; done\n"
               << "exec /usr/bin/ffprobe \"$@\"\n";
    }
    fs::permissions(probe, fs::perms::owner_all);
    fixture.probeURL = probe;
    fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch");
    const auto queue = fixture.make();
    CaptureJob clip = fileCapture("v1", server.url("/clip.mp4"));
    clip.kind = MediaKind::progressive;
    ASSERT_EQ(queue->enqueueDownload(clip), std::nullopt);
    fixture.scheduler.runDue();

    // Done, its check under way: the queue answers meanwhile.
    ASSERT_TRUE(eventually([&] { return queue->localSnapshot().checkingJobIds.size() == 1; }));
    const JobSummary waiting = rowOf(*queue, "v1");
    EXPECT_EQ(waiting.state, State::done);
    EXPECT_FALSE(waiting.verified);
    EXPECT_FALSE(waiting.durationSeconds);
    queue->setJobSpeed("v1", SpeedPreset::low);

    std::ofstream(gate).put('1');
    ASSERT_TRUE(eventually([&] { return rowOf(*queue, "v1").verified.has_value(); }));
    const JobSummary checked = rowOf(*queue, "v1");
    EXPECT_EQ(checked.verified, true);
    ASSERT_TRUE(checked.durationSeconds);
    EXPECT_GT(*checked.durationSeconds, 1.0);
    EXPECT_TRUE(queue->localSnapshot().checkingJobIds.empty());
    EXPECT_EQ(fixture.savedRows().at(0).verified, true);
}

TEST(JobQueueRunLoopTest, ACheckThatNoLongerCountsChangesNothing) {
    QueueFixture fixture;
    testkit::NginxServer server({.mediaTypes = true});
    testkit::makeProgressiveClip(server.documentRoot() / "clip.mp4", 2);
    const fs::path gate = fixture.support() / "gate";
    const fs::path probed = fixture.support() / "probed";
    const fs::path probe = fixture.support() / "gated-ffprobe";
    {
        std::ofstream script(probe);
        script << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.02; done\n"
               << "/usr/bin/ffprobe \"$@\"\nstatus=$?\ntouch '" << probed.string() << "'\nexit $status\n";
    }
    fs::permissions(probe, fs::perms::owner_all);
    fixture.probeURL = probe;
    fixture.engine = testkit::makeServedEngine(fixture.support() / "scratch");
    const auto queue = fixture.make();
    CaptureJob clip = fileCapture("v2", server.url("/clip.mp4"));
    clip.kind = MediaKind::progressive;
    ASSERT_EQ(queue->enqueueDownload(clip), std::nullopt);
    fixture.scheduler.runDue();
    ASSERT_TRUE(eventually([&] { return queue->localSnapshot().checkingJobIds.size() == 1; }));

    // Removed from the library while its file is being checked: the late
    // verdict has no row to go to and brings nothing back.
    queue->removeLibraryJob("v2");
    ASSERT_TRUE(queue->list().empty());
    EXPECT_TRUE(queue->localSnapshot().checkingJobIds.empty());
    // The finish announced itself after releasing the lock, possibly after
    // the removal: count from when the announcements have settled.
    int changes = fixture.changes->load();
    for (int settled = 0; settled < 5;) {
        std::this_thread::sleep_for(100ms);
        const int now = fixture.changes->load();
        settled = now == changes ? settled + 1 : 0;
        changes = now;
    }
    std::ofstream(gate).put('1');
    // The check was stopped with the row's work; give a late result time
    // to arrive anyway.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(queue->list().empty());
    EXPECT_TRUE(fixture.savedRows().empty());
    EXPECT_EQ(fixture.changes->load(), changes);
}

}  // namespace
}  // namespace tavro
