// The model's job control commands on a real model whose downloads really
// run: files served by a local nginx (some held to 100 KB/s so they are
// still running when paused or cancelled), the rows the model shows and
// the job file on disk checked after each command. Requests the queue
// leaves alone are counted in the status line.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/model/app_model_jobs.h"
#include "core/queue/control_messages.h"
#include "core/queue/queue_messages.h"
#include "tests/app/app_model_command_fixture.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = JobSummary::State;
namespace Messages = JobCommandMessages;

constexpr std::size_t kSlowBytes = 600'000;
constexpr std::size_t kFastBytes = 40'000;

CaptureJob fileCapture(const std::string& jobId, const std::string& url) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = "File " + jobId;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

class AppModelJobCommandsTest : public testkit::AppModelCommandTest {
protected:
    void SetUp() override {
        fs::create_directories(www.path() / "slow");
        fs::create_directories(www.path() / "fast");
        for (const char* name : {"a", "b", "c"})
            testkit::writeFile(www.path() / "slow" / (std::string(name) + ".bin"), std::string(kSlowBytes, name[0]));
        server = std::make_unique<testkit::NginxServer>(
            testkit::NginxOptions{.root = www.path(), .serverConfig = "    location /slow/ { limit_rate 100k; }\n"});
    }
    // A file of kFastBytes served at full speed.
    std::string fastLink(const std::string& name) {
        testkit::writeFile(www.path() / "fast" / (name + ".bin"), std::string(kFastBytes, 'f'));
        return server->url("/fast/" + name + ".bin");
    }
    std::string slowLink(const std::string& name) const { return server->url("/slow/" + name + ".bin"); }

    std::vector<std::string> idsIn(const std::vector<JobSummary>& jobs, bool (*keep)(State)) const {
        std::vector<std::string> ids;
        for (const auto& job : jobs)
            if (keep(job.state)) ids.push_back(job.jobId);
        return ids;
    }
    std::vector<std::string> heldIds() const {
        return idsIn(model->state().activeJobs, [](State s) { return isHeld(s); });
    }
    std::vector<std::string> queuedIds() const {
        return idsIn(model->state().activeJobs, [](State s) { return s == State::queued; });
    }
    // The stored ids among `among`, in the job file's order.
    std::vector<std::string> storedOrder(const std::vector<std::string>& among) const {
        std::vector<std::string> order;
        for (const auto& id : storedIds())
            if (std::find(among.begin(), among.end(), id) != among.end()) order.push_back(id);
        return order;
    }
    bool finishedWhole(const std::string& jobId, std::size_t bytes) const {
        const auto job = row(jobId);
        return job && job->state == State::done && job->path && fs::exists(*job->path) &&
               fs::file_size(*job->path) == bytes;
    }

    testkit::TempFolder www{"tavro-commands-www"};
    std::unique_ptr<testkit::NginxServer> server;
};

TEST_F(AppModelJobCommandsTest, RunningDownloadsArePausedResumedCanceledAndRetriedThroughTheModel) {
    AppModel& model = start();
    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(model.queue()->enqueueDownload(fileCapture(name, slowLink(name))), std::nullopt);
    // Two at a time: a and b run, c waits its turn.
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("a") == State::running && stateOf("b") == State::running; }))
        << rows();

    // A list with an id the queue does not know: the two running rows stop,
    // the third request is counted.
    ASSERT_TRUE(await([&](auto done) { model.pauseBatch({"a", "b", "unknown"}, done); }));
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("a") == State::paused && stateOf("b") == State::paused; }))
        << rows();
    EXPECT_EQ(model.state().status, "1 download was not paused.");
    EXPECT_EQ(storedState("a"), "paused");
    EXPECT_EQ(storedState("b"), "paused");
    // Their slots went to c.
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("c") == State::running; })) << rows();

    // Resuming a running row changes nothing and says so; a paused one goes
    // back to the queue.
    ASSERT_TRUE(await([&](auto done) { model.resume("c", done); }));
    EXPECT_EQ(model.state().status, "1 download was not resumed.");
    ASSERT_TRUE(await([&](auto done) { model.resume("b", done); }));
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("b") != State::paused; })) << rows();
    EXPECT_NE(storedState("b"), "paused");

    // A restart of a paused row only from an unchanged copy of it.
    JobSummary stale = *row("a");
    stale.bytes = stale.bytes.value_or(0) + 1;
    ASSERT_TRUE(await([&](auto done) { model.restartPaused(stale, done); }));
    EXPECT_EQ(model.state().status, Messages::pausedChanged);
    EXPECT_EQ(stateOf("a"), State::paused);
    ASSERT_TRUE(await([&](auto done) { model.restartPaused(*row("a"), done); }));
    EXPECT_EQ(model.state().status, Messages::retrying);
    EXPECT_EQ(model.state().mainTab, MainTab::downloading);
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("a") != State::paused; })) << rows();

    // Cancel the running c and the queued b: both fail as cancelled, on disk
    // too. A second cancel of c finds nothing left to cancel.
    ASSERT_TRUE(await([&](auto done) { model.cancelBatch({"c", "b"}, done); }));
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("c") == State::error && stateOf("b") == State::error; }))
        << rows();
    EXPECT_EQ(row("c")->message, "cancelled");
    EXPECT_EQ(storedState("c"), "error");
    EXPECT_EQ(storedState("b"), "error");
    ASSERT_TRUE(await([&](auto done) { model.cancel("c", done); }));
    EXPECT_EQ(model.state().status, "1 download was not canceled.");

    // Retrying both with an unknown id among them: the two come back, the
    // queue's refusal of the third is shown with the count.
    ASSERT_TRUE(await([&](auto done) { model.redownloadBatch({"b", "unknown", "c"}, done); }));
    EXPECT_EQ(model.state().status, std::string(QueueMessages::jobNotFound) + " 1 download was not retried.");
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("b") != State::error && stateOf("c") != State::error; }))
        << rows();

    // Everything arrives whole, and the job file says so.
    ASSERT_TRUE(testkit::waitUntil([&] {
        return finishedWhole("a", kSlowBytes) && finishedWhole("b", kSlowBytes) && finishedWhole("c", kSlowBytes);
    }, 240s)) << rows();
    ASSERT_TRUE(testkit::waitUntil([&] {
        return storedState("a") == "done" && storedState("b") == "done" && storedState("c") == "done";
    }));
    // A finished row is not retried, and the status says so.
    ASSERT_TRUE(await([&](auto done) { model.redownload("a", done); }));
    EXPECT_EQ(model.state().status, "1 download was not retried.");
    EXPECT_EQ(stateOf("a"), State::done);
}

TEST_F(AppModelJobCommandsTest, SavedDownloadsAreReorderedScheduledStartedAndCanceledThroughTheModel) {
    AppModel& model = start();
    for (const char* name : {"w1", "w2", "w3"})
        ASSERT_EQ(model.queue()->enqueueWaiting(fileCapture(name, fastLink(name))), std::nullopt);
    ASSERT_TRUE(testkit::waitUntil([&] { return heldIds().size() == 3; })) << rows();
    ASSERT_EQ(heldIds(), (std::vector<std::string>{"w1", "w2", "w3"}));

    // Single steps within the saved list.
    EXPECT_FALSE(model.canMoveWaiting("w1", true));
    EXPECT_TRUE(model.canMoveWaiting("w1", false));
    EXPECT_FALSE(model.canMoveWaiting("w3", false));
    EXPECT_FALSE(model.canMoveWaiting("unknown", true));
    ASSERT_TRUE(await([&](auto done) { model.moveWaiting("w3", true, done); }));
    EXPECT_EQ(model.state().status, Messages::savedDownloadOrderUpdated);
    EXPECT_FALSE(model.state().isMovingWaiting);
    EXPECT_EQ(heldIds(), (std::vector<std::string>{"w1", "w3", "w2"}));
    EXPECT_EQ(storedOrder({"w1", "w2", "w3"}), (std::vector<std::string>{"w1", "w3", "w2"}));

    // A selection to the front, then one against an order that is no longer
    // the list's: refused with the queue's sentence, returned and shown.
    EXPECT_EQ(answer([&](auto done) { model.moveSavedDownloads({"w2"}, true, {"w1", "w3", "w2"}, done); }),
              std::nullopt);
    EXPECT_EQ(model.state().status, Messages::savedOrderUpdated);
    EXPECT_EQ(heldIds(), (std::vector<std::string>{"w2", "w1", "w3"}));
    const auto stale = answer([&](auto done) { model.moveSavedDownloads({"w3"}, true, {"w1", "w3", "w2"}, done); });
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, ControlMessages::selectionChanged);
    EXPECT_EQ(model.state().status, *stale);
    EXPECT_EQ(heldIds(), (std::vector<std::string>{"w2", "w1", "w3"}));
    EXPECT_EQ(storedOrder({"w1", "w2", "w3"}), (std::vector<std::string>{"w2", "w1", "w3"}));

    // A start time an hour ahead; the copy from before it no longer names
    // the row's schedule and is refused.
    const JobSummary unscheduled = *row("w1");
    const auto inAnHour = std::chrono::duration_cast<std::chrono::seconds>(
                              (std::chrono::system_clock::now() + 1h).time_since_epoch())
                              .count();
    EXPECT_EQ(answer([&](auto done) { model.changeScheduledTime(unscheduled, inAnHour, done); }), std::nullopt);
    EXPECT_EQ(model.state().status, Messages::startTimeSaved);
    EXPECT_EQ(stateOf("w1"), State::scheduled);
    ASSERT_TRUE(row("w1")->scheduleId);
    EXPECT_EQ(storedState("w1"), "scheduled");
    const auto refused = answer([&](auto done) { model.changeScheduledTime(unscheduled, std::nullopt, done); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(model.state().status, *refused);
    EXPECT_EQ(stateOf("w1"), State::scheduled);

    // Before any download runs, whose news would follow these sentences at
    // a moment of its own: the queue refuses a scheduled row's cancel
    // through the protocol's path, and the batch says which and how many.
    EXPECT_EQ(answer([&](auto done) { model.changeScheduledTime(*row("w3"), inAnHour, done); }), std::nullopt);
    ASSERT_TRUE(await([&](auto done) { model.cancelBatch({"w3"}, done); }));
    EXPECT_EQ(model.state().status, std::string(ControlMessages::cancelNeedsUpdate) + " 1 download was not canceled.");
    EXPECT_EQ(stateOf("w3"), State::scheduled);
    EXPECT_EQ(answer([&](auto done) { model.changeScheduledTime(*row("w3"), std::nullopt, done); }), std::nullopt);
    EXPECT_EQ(model.state().status, Messages::startTimeCleared);
    EXPECT_EQ(stateOf("w3"), State::waiting);
    EXPECT_EQ(storedState("w3"), "waiting");

    // A saved download withdrawn: a failed row, on disk first.
    EXPECT_EQ(answer([&](auto done) { model.cancelSavedDownload(*row("w2"), done); }), std::nullopt);
    EXPECT_EQ(model.state().status, Messages::savedCanceled);
    EXPECT_EQ(stateOf("w2"), State::error);
    EXPECT_EQ(storedState("w2"), "error");
    EXPECT_TRUE(model.state().changingHeldJobIds.empty());

    // Starting it now: while the start runs, its cancel is refused at once
    // without touching the status.
    const JobSummary scheduled = *row("w1");
    std::vector<std::string> statuses;
    QObject watcher;
    QObject::connect(&model, &AppModel::changed, &watcher, [&] { statuses.push_back(model.state().status); });
    auto started = std::make_shared<std::optional<std::optional<std::string>>>();
    model.startSavedDownload(scheduled, [started](std::optional<std::string> text) { *started = std::move(text); });
    EXPECT_TRUE(model.heldActionBusy("w1"));
    const std::string statusBefore = model.state().status;
    EXPECT_EQ(answer([&](auto done) { model.cancelSavedDownload(scheduled, done); }), Messages::savedActionBusy);
    EXPECT_EQ(model.state().status, statusBefore);
    ASSERT_TRUE(testkit::waitUntil([&] { return started->has_value(); }));
    EXPECT_EQ(**started, std::nullopt);
    // The start's own sentence was shown (the download's own news may
    // already have followed it).
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), Messages::queued), statuses.end());
    EXPECT_FALSE(model.heldActionBusy("w1"));
    EXPECT_TRUE(model.state().startingJobIds.empty());

    // The started one arrives whole from the server.
    ASSERT_TRUE(testkit::waitUntil([&] { return finishedWhole("w1", kFastBytes); })) << rows();
    EXPECT_NE(server->accessLog().find("/fast/w1.bin"), std::string::npos);
    EXPECT_EQ(server->accessLog().find("/fast/w2.bin"), std::string::npos) << server->accessLog();
}

TEST_F(AppModelJobCommandsTest, QueuedRowsMoveOneStepWhileAtMost32WaitAndAStoppedQueueBlocksStarts) {
    AppModel& model = start();
    auto& queue = *model.queue();
    ASSERT_EQ(queue.editWorkspace({DownloadWorkspaceEdit::CreateQueue{"Later"}}, queue.workspace().revision),
              std::nullopt);
    const std::string later = queue.workspace().queues.at(0).id;
    ASSERT_EQ(queue.editWorkspace({DownloadWorkspaceEdit::SetQueueStopped{later, true}}, queue.workspace().revision),
              std::nullopt);
    std::vector<std::string> all;
    for (int i = 0; i < 33; ++i) {
        const std::string id = (i < 10 ? "q0" : "q") + std::to_string(i);
        CaptureJob capture = fileCapture(id, fastLink(id));
        capture.queueId = later;
        capture.expectedBytes = kFastBytes;
        ASSERT_EQ(queue.enqueueDownload(capture), std::nullopt) << id;
        all.push_back(id);
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return queuedIds().size() == 33; })) << rows();

    // 33 waiting rows: no single step is offered.
    EXPECT_FALSE(model.canMoveQueued("q00", false));
    EXPECT_FALSE(model.canMoveQueued("q32", true));
    ASSERT_TRUE(await([&](auto done) { model.moveQueued("q00", false, done); }));
    EXPECT_EQ(queuedIds(), all);

    // 32: the first may go down, the last up, neither past its end.
    ASSERT_TRUE(await([&](auto done) { model.cancel("q32", done); }));
    all.pop_back();
    ASSERT_TRUE(testkit::waitUntil([&] { return queuedIds() == all; })) << rows();
    EXPECT_TRUE(model.canMoveQueued("q00", false));
    EXPECT_FALSE(model.canMoveQueued("q00", true));
    EXPECT_TRUE(model.canMoveQueued("q31", true));
    EXPECT_FALSE(model.canMoveQueued("q31", false));
    EXPECT_FALSE(model.canMoveQueued("q32", true));

    // The second-to-last down goes to the end; a row up goes before its
    // neighbour; the job file keeps the new order.
    ASSERT_TRUE(await([&](auto done) { model.moveQueued("q30", false, done); }));
    EXPECT_EQ(model.state().status, Messages::queueOrderUpdated);
    EXPECT_FALSE(model.state().isMovingQueued);
    std::swap(all[30], all[31]);
    EXPECT_TRUE(testkit::waitUntil([&] { return queuedIds() == all; })) << rows();
    ASSERT_TRUE(await([&](auto done) { model.moveQueued("q05", true, done); }));
    std::swap(all[4], all[5]);
    EXPECT_TRUE(testkit::waitUntil([&] { return queuedIds() == all; })) << rows();
    EXPECT_EQ(storedOrder(all), all);

    // The rows of a stopped queue may not start; a missing queue or
    // category blocks too, and the stopped queue is named first.
    const JobSummary held = *row("q00");
    EXPECT_TRUE(model.queueIsStopped(held));
    EXPECT_EQ(model.workspaceStartBlock(held), Messages::queueStopped);
    JobSummary bothGone = held;
    bothGone.categoryId = "gone";
    EXPECT_EQ(model.workspaceStartBlock(bothGone), Messages::queueStopped);
    JobSummary queueGone = held;
    queueGone.queueId = "gone";
    EXPECT_FALSE(model.queueIsStopped(queueGone));
    EXPECT_EQ(model.workspaceStartBlock(queueGone), Messages::workspaceUnavailable);
    JobSummary categoryGone = held;
    categoryGone.queueId.reset();
    categoryGone.categoryId = "gone";
    EXPECT_EQ(model.workspaceStartBlock(categoryGone), Messages::workspaceUnavailable);
    categoryGone.categoryId.reset();
    EXPECT_EQ(model.workspaceStartBlock(categoryGone), std::nullopt);
    EXPECT_EQ(server->accessLog().find("/fast/q"), std::string::npos) << server->accessLog();
}

TEST_F(AppModelJobCommandsTest, LibraryRowsAreRemovedClearedAndTheirSpeedChangedAndRefusalsAreCounted) {
    AppModel& model = start();
    for (const char* name : {"f1", "f2"})
        ASSERT_EQ(model.queue()->enqueueDownload(fileCapture(name, fastLink(name))), std::nullopt);
    CaptureJob missing = fileCapture("x", server->url("/fast/missing.bin"));
    missing.expectedBytes = kFastBytes;
    ASSERT_EQ(model.queue()->enqueueDownload(missing), std::nullopt);
    ASSERT_EQ(model.queue()->enqueueWaiting(fileCapture("h", fastLink("h"))), std::nullopt);
    ASSERT_TRUE(testkit::waitUntil([&] {
        return finishedWhole("f1", kFastBytes) && finishedWhole("f2", kFastBytes) && stateOf("x") == State::error &&
               stateOf("h") == State::waiting;
    })) << rows();

    // Only finished rows are removed; a saved one stays and the status
    // counts it.
    ASSERT_TRUE(await([&](auto done) { model.removeLibraryJob("h", done); }));
    EXPECT_EQ(model.state().status, "1 download was not removed.");
    EXPECT_EQ(stateOf("h"), State::waiting);
    ASSERT_TRUE(await([&](auto done) { model.removeLibraryJob("f2", done); }));
    EXPECT_FALSE(row("f2")) << rows();
    EXPECT_EQ(storedState("f2"), std::nullopt);

    // Speed: the saved row takes its preset; an unknown id is counted.
    ASSERT_TRUE(await([&](auto done) { model.setJobSpeed("h", SpeedPreset::low, done); }));
    EXPECT_EQ(row("h")->speedPreset, SpeedPreset::low);
    ASSERT_TRUE(await([&](auto done) { model.setJobSpeed("unknown", SpeedPreset::low, done); }));
    EXPECT_EQ(model.state().status, "1 download was not changed.");

    // Failed rows go with clearFailed, finished ones with clearFinished.
    ASSERT_TRUE(await([&](auto done) { model.clearFailed(done); }));
    EXPECT_FALSE(row("x")) << rows();
    EXPECT_TRUE(row("f1"));
    ASSERT_TRUE(await([&](auto done) { model.clearFinished(done); }));
    EXPECT_TRUE(model.state().libraryJobs.empty()) << rows();
    EXPECT_EQ(storedIds(), (std::vector<std::string>{"h"}));
    EXPECT_TRUE(fs::exists(www.path() / "fast" / "f1.bin"));

    // A list command given nothing does nothing at all.
    const auto revision = model.refreshRevision();
    for (auto command : {&AppModel::cancelBatch, &AppModel::pauseBatch, &AppModel::resumeBatch,
                         &AppModel::redownloadBatch}) {
        bool ended = false;
        (model.*command)({}, [&ended] { ended = true; });
        EXPECT_TRUE(ended);
    }
    EXPECT_EQ(model.refreshRevision(), revision);
}

TEST_F(AppModelJobCommandsTest, OnlyWebPagesAreOpenedAndInspectFindsTheCurrentRow) {
    AppModel& model = start();
    struct Case {
        std::optional<std::string> page;
        std::string source;
        std::optional<std::string> opened;
    };
    const std::vector<Case> cases = {
        {"https://example.com/watch?v=1", "https://cdn.example.com/v.mp4", "https://example.com/watch?v=1"},
        {std::nullopt, " http://127.0.0.1:9/a.bin ", "http://127.0.0.1:9/a.bin"},
        {"   ", "  ", std::nullopt},
        {"file:///etc/passwd", "https://cdn.example.com/v.mp4", std::nullopt},
        {"javascript:alert(1)", "", std::nullopt},
        {"not a link", "", std::nullopt},
        // A user name or password would reach the browser with the link.
        {"https://user:secret@example.com/watch", "", std::nullopt},
        {"https://user@example.com/watch", "", std::nullopt},
    };
    for (const auto& c : cases) {
        JobSummary job = JobSummary::make("p", "Page", State::done);
        job.pageURL = c.page;
        job.sourceURL = c.source;
        const auto callsBefore = desktop->calls().size();
        model.openWebpage(job);
        if (c.opened) {
            ASSERT_TRUE(testkit::waitUntil([&] { return model.state().status == Messages::openedWebpage; }))
                << c.page.value_or("(none)");
            EXPECT_EQ(desktop->calls().back(), "web " + *c.opened);
            // The next case starts from another status.
            model.openWebpage(JobSummary::make("p", "Page", State::done));
        }
        EXPECT_EQ(model.state().status, Messages::noWebpage) << c.page.value_or("(none)");
        QTest::qWait(20);
        EXPECT_EQ(desktop->calls().size(), callsBefore + (c.opened ? 1 : 0)) << c.page.value_or("(none)");
    }

    // The properties of a saved row show its current copy; a row no longer
    // listed opens without one.
    ASSERT_EQ(model.queue()->enqueueWaiting(fileCapture("h", server->url("/fast/h.bin"))), std::nullopt);
    ASSERT_TRUE(testkit::waitUntil([&] { return row("h").has_value(); }));
    JobSummary seen = *row("h");
    seen.title = "An older title";
    model.inspect(seen);
    EXPECT_EQ(model.state().inspecting, seen);
    EXPECT_EQ(model.state().inspectedJob, row("h"));
    const JobSummary gone = JobSummary::make("gone", "Gone", State::done);
    model.inspect(gone);
    EXPECT_EQ(model.state().inspecting, gone);
    EXPECT_FALSE(model.state().inspectedJob);
}

}  // namespace
}  // namespace tavro
