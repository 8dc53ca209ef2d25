// The shortcut bridge on a real model: actions run on a thread of their
// own while the GUI thread runs the model; they wait for the restored queue
// and say the model is still starting up when it never comes, count the
// jobs by state, and hand a link from a local nginx to the queue.

#include "app/shortcuts/tavro_shortcut_bridge.h"

#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "app/shortcuts/shortcut_command_line.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/platform/generic_password_store.h"
#include "tests/app/app_test_environment.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = JobSummary::State;

// Runs `work` on another thread while this one runs the event loop.
template <class Work>
auto offTheGuiThread(Work work) {
    auto future = std::async(std::launch::async, std::move(work));
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(10);
    return future.get();
}

std::string failureOf(const std::function<void()>& work) {
    return offTheGuiThread([&]() -> std::string {
        try {
            work();
        } catch (const TavroShortcutError& error) {
            return error.userMessage();
        }
        return "(no error)";
    });
}

struct ActionResult {
    int status;
    std::string out;
    std::string err;
};

CaptureJob heldCapture(const std::string& id) {
    CaptureJob capture;
    capture.jobId = id;
    capture.kind = MediaKind::file;
    capture.pageTitle = "Saved " + id;
    capture.source.url = "http://127.0.0.1:9/" + id + ".bin";
    return capture;
}

class TavroShortcutBridgeTest : public ::testing::Test {
protected:
    TavroShortcutBridgeTest() {
        environment = testkit::appEnvironmentIn(root.path());
        environment.searchPath = {"/usr/bin"};
    }
    ~TavroShortcutBridgeTest() override {
        model.reset();
        services.reset();
    }

    AppModel& construct() {
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.allowedPeerPaths = std::vector<std::string>{};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        options.backgroundLaunch = true;
        model = std::make_unique<AppModel>(*services, std::move(options));
        return *model;
    }

    ActionResult run(const ShortcutInvocation& invocation) {
        return offTheGuiThread([&] {
            std::ostringstream out;
            std::ostringstream err;
            const int status = bridge.run(invocation, out, err);
            return ActionResult{status, out.str(), err.str()};
        });
    }

    testkit::TempFolder root{"tavro-shortcut-bridge"};
    AppEnvironment environment;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
    TavroShortcutBridge bridge;
};

TEST_F(TavroShortcutBridgeTest, WithoutAReadyModelTheActionsSayTavroIsStillStartingUp) {
    const std::string startingUp = "Tavro Media is still starting up. Try again in a moment.";
    // No model at all: a zero wait looks once, a short one looks until its end.
    EXPECT_EQ(failureOf([&] { bridge.waitForReadyModel(0ms); }), startingUp);
    EXPECT_EQ(failureOf([&] { bridge.waitForReadyModel(-5ms); }), startingUp);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { bridge.waitForReadyModel(300ms); }), startingUp);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);

    // A model that has restored its queue is found at once, and not after
    // it is gone.
    AppModel& m = construct();
    bridge.setModel(&m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.state().isRestoringLibrary; }, 60'000));
    EXPECT_EQ(failureOf([&] { bridge.waitForReadyModel(0ms); }), "(no error)");
    model.reset();
    EXPECT_EQ(failureOf([&] { bridge.waitForReadyModel(100ms); }), startingUp);

    // The status action ends the same way, and no action is left running.
    const auto status = run(CheckTavroDownloadsIntent{});
    EXPECT_EQ(status.status, ShortcutExit::failed);
    EXPECT_TRUE(status.out.empty());
    EXPECT_FALSE(bridge.isRunningIntent());
}

TEST_F(TavroShortcutBridgeTest, AnActionArrivingDuringTheStartWaitsForTheRestoredQueue) {
    AppModel& m = construct();
    bridge.setModel(&m);
    ASSERT_TRUE(m.state().isRestoringLibrary);
    // Sent before the event loop ran the start-up at all.
    const auto result = run(CheckTavroDownloadsIntent{});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0 active, 0 saved, 0 completed, 0 failed.\n");
    EXPECT_FALSE(bridge.isRunningIntent());
}

TEST_F(TavroShortcutBridgeTest, StatusCountsByStateAndADownloadFromNginxEndsDone) {
    testkit::TempFolder www{"tavro-bridge-www"};
    testkit::makeProgressiveClip(www.path() / "clip.mp4", 2);
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    AppModel& m = construct();
    bridge.setModel(&m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.state().isRestoringLibrary; }, 60'000));
    ASSERT_EQ(m.queue()->enqueueWaiting(heldCapture("held-1")), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.state().activeJobs.size() == 1; }, 60'000));
    EXPECT_EQ(run(CheckTavroDownloadsIntent{}).out, "0 active, 1 saved, 0 completed, 0 failed.\n");

    // A link the link field would refuse never reaches the model.
    const auto refused = run(DownloadMediaURLIntent{"https://user:pw@127.0.0.1/clip.mp4"});
    EXPECT_EQ(refused.status, ShortcutExit::failed);
    EXPECT_EQ(refused.err, "Enter an absolute HTTP or HTTPS URL without embedded credentials or a fragment.\n");
    EXPECT_EQ(m.state().activeJobs.size(), 1u);

    const auto saved = run(DownloadMediaURLIntent{nginx.url("/clip.mp4"), ShortcutMediaFormat::video, true});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.out, "Saved for later. Choose Start in Saved.\n");
    EXPECT_EQ(run(CheckTavroDownloadsIntent{}).out, "0 active, 2 saved, 0 completed, 0 failed.\n");

    const auto queued = run(DownloadMediaURLIntent{nginx.url("/clip.mp4?now"), ShortcutMediaFormat::video, false});
    EXPECT_EQ(queued.status, 0) << queued.err;
    EXPECT_TRUE(queued.out == "Queued.\n" || queued.out == "Download is running.\n") << queued.out;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& job : m.state().libraryJobs)
                if (job.state == State::done) return true;
            return false;
        },
        120'000));
    EXPECT_EQ(run(CheckTavroDownloadsIntent{}).out, "0 active, 2 saved, 1 completed, 0 failed.\n");
    EXPECT_FALSE(bridge.isRunningIntent());
}

}  // namespace
}  // namespace tavro
