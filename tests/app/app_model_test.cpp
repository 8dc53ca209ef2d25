// The central model over a temporary home: the order of its start-up, a
// restart that lists the same jobs, a download admitted through it that
// runs from a local nginx to a verified file, refreshes overtaken by later
// ones, the start-up's failures, the extension identifier, opening files,
// the diagnostics line and the file rechecks.

#include "app/model/app_model.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "app/model/app_services.h"
#include "app/model/diagnostics_line.h"
#include "app/model/qsettings_defaults_store.h"
#include "app/model/transfer_news.h"
#include "core/http/http_status_text.h"
#include "core/platform/generic_password_store.h"
#include "core/queue/queue_messages.h"
#include "core/runtime/manual_scheduler.h"
#include "host/bridge_client.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/app/start_sentences.h"
#include "tests/support/engine_media.h"
#include "tests/support/manifest_folders.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::RecordedDesktop;
using testkit::startSaidItsSentences;
using testkit::waitUntil;
using State = JobSummary::State;

std::vector<std::string> ids(const std::vector<JobSummary>& jobs) {
    std::vector<std::string> out;
    for (const auto& job : jobs) out.push_back(job.jobId);
    return out;
}

CaptureJob heldCapture(const std::string& id) {
    CaptureJob capture;
    capture.jobId = id;
    capture.kind = MediaKind::file;
    capture.pageTitle = "Saved " + id;
    capture.source.url = "http://127.0.0.1:9/" + id + ".bin";
    return capture;
}

class AppModelTest : public ::testing::Test {
protected:
    AppModelTest() {
        environment = testkit::appEnvironmentIn(root.path());
        runtime = root.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~AppModelTest() override {
        model.reset();
        services.reset();
    }

    // Loads the services as the program does and builds the model on them;
    // returns at once, before the start-up ran.
    AppModel& construct(AppModelOptions options = {}) {
        model.reset();
        services.reset();
        if (configure) {
            // Stored as the settings form saves them, so the start reads them.
            const AppPaths paths(environment);
            QSettingsDefaultsStore store(paths.settingsFile());
            AppSettings settings = AppSettings::load(store, paths);
            configure(settings);
            settings.save(store);
            store.sync();
        }
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths = std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        model = std::make_unique<AppModel>(*services, std::move(options));
        finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [flag = finished] { *flag = true; });
        return *model;
    }

    AppModel& start(AppModelOptions options = {}) {
        construct(std::move(options));
        EXPECT_TRUE(waitUntil([this] { return *finished; })) << "the start-up did not finish";
        return *model;
    }

    fs::path support() const { return services->paths().support(); }
    std::string storedExtensionId() const {
        const auto value = services->settingsStore().value(SettingsKeys::extensionId);
        if (!value) return "(absent)";
        return std::get<std::string>(*value);
    }

    testkit::TempFolder root{"tavro-model"};
    AppEnvironment environment;
    fs::path runtime;
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    std::function<void(AppSettings&)> configure;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<bool> finished;
};

TEST_F(AppModelTest, BuildsItsServicesFirstThenRestoresBindsAndPollsAndARestartListsTheSameJobs) {
    // Installed beside the program, so the host registration goes through.
    testkit::writeProgram(environment.executable.parent_path() / "TavroHost");
    {
        AppModel& first = start();
        ASSERT_EQ(first.queue()->enqueueWaiting(heldCapture("one")), std::nullopt);
        ASSERT_EQ(first.queue()->enqueueWaiting(heldCapture("two")), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return first.state().activeJobs.size() == 2; }));
    }
    const auto before = model->state().activeJobs;

    AppModelOptions quiet;
    quiet.browserStatusInterval = std::chrono::hours(1);
    AppModel& again = construct(std::move(quiet));
    // At construction: the folders, the log and the services, nothing of the
    // start-up yet.
    struct stat scratch {};
    ASSERT_EQ(::stat((support() / "scratch").c_str(), &scratch), 0);
    EXPECT_EQ(scratch.st_mode & 0777, 0700u);
    const std::string logged = again.diagnosticsLogger()->lastLines(50);
    EXPECT_NE(logged.find("\"app.start\""), std::string::npos) << logged;
    EXPECT_NE(logged.find("1.1.0"), std::string::npos) << logged;
    EXPECT_TRUE(again.state().isRestoringLibrary);
    EXPECT_TRUE(again.state().activeJobs.empty());
    EXPECT_TRUE(again.state().diagnostics.empty());
    ASSERT_NE(again.server(), nullptr);
    EXPECT_FALSE(fs::exists(again.server()->hostSocketPath()));
    EXPECT_FALSE(again.subscriptionManager()->isPolling());
    EXPECT_EQ(again.state().chromeStatus, "Checking Chrome\u2026");

    // The start-up: the library first, then the sockets, the diagnostics
    // line, the end of restoring and polling.
    std::vector<std::string> seen;
    QObject::connect(&again, &AppModel::changed, [&] {
        const auto& s = again.state();
        const std::string step = !s.activeJobs.empty() && s.isRestoringLibrary && s.diagnostics.empty() ? "listed"
                                 : !s.diagnostics.empty() && s.isRestoringLibrary                 ? "diagnosed"
                                 : !s.isRestoringLibrary                                          ? "restored"
                                                                                                  : "";
        if (!step.empty() && (seen.empty() || seen.back() != step)) seen.push_back(step);
    });
    ASSERT_TRUE(waitUntil([this] { return *finished; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"listed", "diagnosed", "restored"}));
    ASSERT_EQ(again.state().activeJobs.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(again.state().activeJobs[i].title, before[i].title);
        EXPECT_EQ(again.state().activeJobs[i].state, State::waiting);
        EXPECT_EQ(again.state().activeJobs[i].sourceURL, before[i].sourceURL);
    }
    EXPECT_EQ(ids(again.state().activeJobs), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(fs::exists(again.server()->hostSocketPath()));
    EXPECT_NE(again.state().diagnostics.find("socket: present"), std::string::npos) << again.state().diagnostics;
    EXPECT_TRUE(again.subscriptionManager()->isPolling());
    EXPECT_EQ(again.state().status, "");
    EXPECT_FALSE(again.state().isRestoringLibrary);
    // Right after the start-up registered the host the browsers' status is
    // checked once, without waiting for its timer (an hour here). No browser
    // is in this home, so no browser's folder was made for the host.
    ASSERT_TRUE(waitUntil([&] { return again.state().chromeStatus == BrowserExtensionTexts::noFiles; }));
    EXPECT_EQ(again.state().hostRegistration, BrowserExtensionTexts::noBrowserForHost);
    EXPECT_TRUE(testkit::manifestFoldersUnder(environment.home).empty());
    EXPECT_FALSE(fs::exists(environment.home / ".mozilla"));
    EXPECT_EQ(again.state().status, "");
}

// Each start registers the host with the browsers that are here, by their
// settings folder (Chrome has run in this home) or their program on the
// search path (Firefox): exactly there, no other browser's folder made, and
// the sentence names them. A browser that turns up between two starts gets
// the host at the next one.
TEST_F(AppModelTest, EachStartRegistersTheHostWithTheBrowsersThatAreHereOnly) {
    testkit::writeProgram(environment.executable.parent_path() / "TavroHost");
    fs::create_directories(environment.home / ".config/google-chrome/Default");
    environment.searchPath = {"/opt/browsers/bin"};
    testkit::writeProgram(root.path() / "browsers/opt/browsers/bin/firefox");
    const std::string registered = "Host registered for " + std::string(HostInstaller::builtInExtensionId) + " in ";
    const auto startAndRegister = [this] {
        AppModelOptions quiet;
        quiet.browserStatusInterval = std::chrono::hours(1);
        AppModel& started = start(std::move(quiet));
        EXPECT_TRUE(waitUntil([&] { return !started.state().hostRegistration.empty(); }));
        return started.state().hostRegistration;
    };

    EXPECT_EQ(startAndRegister(), registered + "Chrome and Firefox.");
    EXPECT_EQ(testkit::manifestFoldersUnder(environment.home),
              (std::vector<std::string>{".config/google-chrome/NativeMessagingHosts",
                                        ".mozilla/native-messaging-hosts"}));
    for (const char* manifest : {".config/google-chrome/NativeMessagingHosts/com.tavro.host.json",
                                 ".mozilla/native-messaging-hosts/com.tavro.host.json"})
        EXPECT_TRUE(fs::is_regular_file(environment.home / manifest)) << manifest;
    EXPECT_EQ(fs::status(environment.home / ".mozilla").permissions() & fs::perms::all, fs::perms::owner_all);

    // Vivaldi is installed and run before the next start.
    model.reset();
    services.reset();
    fs::create_directories(environment.home / ".config/vivaldi/Default");
    EXPECT_EQ(startAndRegister(), registered + "Chrome, Vivaldi, and Firefox.");
    EXPECT_EQ(testkit::manifestFoldersUnder(environment.home),
              (std::vector<std::string>{".config/google-chrome/NativeMessagingHosts",
                                        ".config/vivaldi/NativeMessagingHosts", ".mozilla/native-messaging-hosts"}));
    EXPECT_TRUE(fs::is_regular_file(environment.home / ".config/vivaldi/NativeMessagingHosts/com.tavro.host.json"));
    EXPECT_EQ(model->state().status, "");
}

TEST_F(AppModelTest, TheBrowserStatusTimerChecksForTheExtension) {
    AppModelOptions options;
    options.browserStatusInterval = 100ms;
    AppModel& model = start(std::move(options));
    ASSERT_TRUE(waitUntil([&] { return model.state().chromeStatus != "Checking Chrome…"; }));
    // No extension files beside this installation and no browser profile.
    EXPECT_EQ(model.state().chromeStatus, std::string(BrowserExtensionTexts::noFiles));
    EXPECT_FALSE(model.state().chromeExtensionLoaded);
}

TEST_F(AppModelTest, AJobAdmittedThroughTheModelDownloadsFromNginxAndShowsDoneAndVerified) {
    testkit::TempFolder www{"tavro-model-www"};
    testkit::makeProgressiveClip(www.path() / "clip.mp4", 2);
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    environment.searchPath = {"/usr/bin"};  // ffprobe checks the finished file
    configure = [](AppSettings& settings) {
        settings.revealOnComplete = true;
        settings.playOnComplete = true;
    };
    AppModel& model = start();
    const std::size_t frontsBefore = desktop->count("front");

    CaptureJob capture;
    capture.jobId = "clip";
    capture.kind = MediaKind::progressive;
    capture.pageTitle = "Served clip";
    capture.source.url = nginx.url("/clip.mp4");
    capture.selection = Selection{};
    ASSERT_EQ(model.queue()->enqueueDownload(capture), std::nullopt);

    ASSERT_TRUE(waitUntil([&] {
        const auto& library = model.state().libraryJobs;
        return library.size() == 1 && library[0].state == State::done && library[0].verified == true;
    }, 120s)) << (model.state().libraryJobs.empty() ? std::string("no finished job")
                                                   : model.state().libraryJobs[0].progressLabel());
    const JobSummary done = model.state().libraryJobs[0];
    EXPECT_TRUE(model.state().activeJobs.empty());
    ASSERT_TRUE(done.path);
    EXPECT_EQ(testkit::readFile(*done.path), testkit::readFile(www.path() / "clip.mp4"));
    EXPECT_EQ(model.fileStatusLine(done).rfind("Verified \u00B7 ", 0), 0u) << model.fileStatusLine(done);

    // The completion is revealed and played once, however often the model
    // refreshes after it.
    ASSERT_TRUE(waitUntil([&] { return desktop->count("reveal " + *done.path) == 1; }));
    ASSERT_TRUE(model.state().playing);
    EXPECT_EQ(model.state().playing->path, *done.path);
    EXPECT_EQ(model.state().playing->title, done.title);
    EXPECT_EQ(desktop->count("front"), frontsBefore + 1);
    bool refreshed = false;
    model.refresh([&] { refreshed = true; });
    ASSERT_TRUE(waitUntil([&] { return refreshed; }));
    QTest::qWait(100);
    EXPECT_EQ(desktop->count("reveal " + *done.path), 1u);
    EXPECT_EQ(desktop->count("front"), frontsBefore + 1);

    // The bridges' request to show the file is answered with what the
    // desktop did: shown, or the failure's sentence when it could not.
    EXPECT_EQ(model.queue()->handleOpenOutput(done.jobId, OpenOutputMode::reveal).size(), 1u);
    EXPECT_EQ(desktop->count("reveal " + *done.path), 2u);
    desktop->revealWorks = false;
    const auto refused = model.queue()->handleOpenOutput(done.jobId, OpenOutputMode::reveal);
    desktop->revealWorks = true;
    ASSERT_EQ(refused.size(), 1u);
    const auto* error = std::get_if<OutboundMessage::Error>(&refused[0].value);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Could not open the downloaded file.");
    EXPECT_EQ(desktop->count("reveal " + *done.path), 3u);
    // Playing it hands it to the in-app player.
    model.setPlaying(std::nullopt);
    EXPECT_EQ(model.queue()->handleOpenOutput(done.jobId, OpenOutputMode::play).size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return model.state().playing.has_value(); }));

    // A restart lists it again, and does not reveal or play it again.
    const auto library = model.state().libraryJobs;
    start();
    EXPECT_EQ(ids(this->model->state().libraryJobs), ids(library));
    QTest::qWait(100);
    EXPECT_EQ(desktop->count("reveal " + *done.path), 3u);
    EXPECT_FALSE(this->model->state().playing);
}

// Holds the next snapshot taken back until released.
// Opens `open` when a test ends without having opened it, so a picture the
// model's worker is still holding is let go before the model goes.
struct OpenAtExit {
    std::promise<void>& open;
    bool done = false;
    ~OpenAtExit() {
        if (!done) open.set_value();
    }
};

class SnapshotGate {
public:
    std::function<LocalQueueSnapshot(const JobQueue&)> hook() {
        return [this](const JobQueue& queue) {
            auto snapshot = queue.localSnapshot();
            std::unique_lock lock(mutex_);
            if (holdNext_) {
                holdNext_ = false;
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }
            return snapshot;
        };
    }
    void holdNext() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Releases the gate as the test leaves its scope, whichever way.
    struct ReleaseAtExit {
        SnapshotGate& gate;
        ~ReleaseAtExit() { gate.release(); }
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdNext_ = false;
    bool held_ = false;
    bool released_ = false;
};

// Where the stored manual proxy cannot be used, downloads fail with the
// proxy's sentence: nothing goes out directly or through the system's proxy
// in its place.
TEST_F(AppModelTest, AManualProxyThatCannotBeUsedStopsDownloadsInsteadOfGoingAroundIt) {
    testkit::TempFolder www{"tavro-model-www"};
    testkit::writeFile(www.path() / "file.bin", std::string(64 * 1024, 'x'));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    configure = [](AppSettings& settings) {
        settings.proxy = ProxyConfiguration{ProxyMode::manual, ProxyScheme::http, "", 3128, std::nullopt};
    };
    AppModel& model = start();
    EXPECT_NE(model.state().proxyStatus.find("Enter a proxy host."), std::string::npos) << model.state().proxyStatus;

    CaptureJob capture = heldCapture("direct");
    capture.source.url = nginx.url("/file.bin");
    capture.selection = Selection{};
    const auto refused = model.queue()->enqueueDownload(capture);
    if (refused) {
        EXPECT_NE(refused->message().find("proxy"), std::string::npos) << refused->message();
    } else {
        ASSERT_TRUE(waitUntil([&] {
            return !model.state().libraryJobs.empty() && model.state().libraryJobs[0].state == State::error;
        })) << (model.state().activeJobs.empty() ? "" : model.state().activeJobs[0].progressLabel());
        EXPECT_NE(model.state().libraryJobs[0].message.value_or("").find("proxy"), std::string::npos)
            << model.state().libraryJobs[0].message.value_or("");
    }
    EXPECT_EQ(nginx.accessLog().find("/file.bin"), std::string::npos) << nginx.accessLog();
}

// A download admitted and failed between two pictures (a link that fails
// at once on a busy machine) was never shown under way: it is news all the
// same, so the status line does not keep the sentence from before it. The
// library a restart reads is no news.
TEST_F(AppModelTest, ADownloadThatEndedBetweenTwoPicturesIsStillNews) {
    testkit::TempFolder www{"tavro-model-news"};
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    const std::string news = TransferNews::failed("Saved gone", httpStatusSentence(404));
    // Outlives both models: the first one's hook uses it until it goes.
    SnapshotGate gate;
    {
        AppModelOptions options;
        options.snapshot = gate.hook();
        AppModel& model = start(std::move(options));
        const SnapshotGate::ReleaseAtExit release{gate};
        // The start's own sentence (its browser setup's) is in, and shown
        // with the lists, before the download.
        ASSERT_TRUE(startSaidItsSentences(model));

        // The picture is taken before the download is admitted, and held
        // until it has failed.
        gate.holdNext();
        model.refresh();
        ASSERT_TRUE(waitUntil([&] { return gate.held(); }));
        CaptureJob capture = heldCapture("gone");
        capture.source.url = nginx.url("/gone.bin");
        capture.selection = Selection{};
        ASSERT_EQ(model.queue()->enqueueDownload(capture), std::nullopt);
        ASSERT_TRUE(waitUntil([&] {
            const auto rows = model.queue()->list();
            return !rows.empty() && rows.front().state == State::error;
        }));
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return model.state().status == news; })) << model.state().status;
    }
    AppModel& again = start();
    ASSERT_TRUE(startSaidItsSentences(again));
    ASSERT_EQ(again.state().libraryJobs.size(), 1u);
    EXPECT_NE(again.state().status, news);
}

TEST_F(AppModelTest, APictureAskedForWhileAnotherIsHeldIsTakenAfterItAndShowsLast) {
    SnapshotGate gate;
    AppModelOptions options;
    options.snapshot = gate.hook();
    AppModel& model = start(std::move(options));
    const SnapshotGate::ReleaseAtExit release{gate};

    // The first refresh takes the queue's picture before the job exists and
    // is held; the second is asked for after the job was admitted.
    gate.holdNext();
    bool firstDone = false;
    model.refresh([&] { firstDone = true; });
    ASSERT_TRUE(waitUntil([&] { return gate.held(); }));
    ASSERT_EQ(model.queue()->enqueueWaiting(heldCapture("late")), std::nullopt);
    model.refresh();
    QTest::qWait(50);
    EXPECT_FALSE(firstDone);
    EXPECT_TRUE(model.state().activeJobs.empty());

    // The held picture shows first; the newer one follows and stays.
    gate.release();
    ASSERT_TRUE(waitUntil(
        [&] { return firstDone && ids(model.state().activeJobs) == std::vector<std::string>{"late"}; }));
    QTest::qWait(50);
    EXPECT_EQ(ids(model.state().activeJobs), (std::vector<std::string>{"late"}));
}

TEST_F(AppModelTest, ARefreshOvertakenByOneStillRunningEndsOnlyOnceTheNewerPictureShows) {
    // After start-up, the second picture taken waits until the test opens
    // it; whichever of the two refreshes takes it, the first one's `done`
    // (what a command waits on) must find the admitted job in the lists.
    // Shared with the hook, which the model keeps past this test's body.
    struct Gate {
        std::atomic<bool> armed{false};
        std::atomic<int> taken{0};
    };
    auto gate = std::make_shared<Gate>();
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    AppModelOptions options;
    options.snapshot = [gate, opened](const JobQueue& queue) {
        if (gate->armed && ++gate->taken == 2) opened.wait();
        return queue.localSnapshot();
    };
    AppModel& model = start(std::move(options));
    OpenAtExit release{open};

    ASSERT_EQ(model.queue()->enqueueWaiting(heldCapture("late")), std::nullopt);
    gate->armed = true;
    std::optional<std::vector<std::string>> shownWhenDone;
    model.refresh([&] { shownWhenDone = ids(model.state().activeJobs); });
    model.refresh();
    QTest::qWait(200);
    if (shownWhenDone) {
        EXPECT_EQ(*shownWhenDone, (std::vector<std::string>{"late"}));
    }
    open.set_value();
    release.done = true;
    ASSERT_TRUE(waitUntil([&] { return shownWhenDone.has_value(); }));
    EXPECT_EQ(*shownWhenDone, (std::vector<std::string>{"late"}));
}

TEST_F(AppModelTest, AsksThatComeWhileAPictureIsTakenAreServedByOneMorePicture) {
    // A queue that changes faster than its picture is taken (hundreds of
    // rows and running downloads on a loaded machine) must still get its
    // pictures shown: one is taken at a time, and the asks that came
    // meanwhile share the next one instead of each voiding the one before.
    struct Gate {
        std::atomic<bool> armed{false};
        std::atomic<int> inFlight{0};
        std::atomic<int> mostInFlight{0};
        std::atomic<int> taken{0};
    };
    auto gate = std::make_shared<Gate>();
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    AppModelOptions options;
    options.snapshot = [gate, opened](const JobQueue& queue) {
        if (gate->armed) {
            const int now = ++gate->inFlight;
            int most = gate->mostInFlight;
            while (now > most && !gate->mostInFlight.compare_exchange_weak(most, now)) {
            }
            opened.wait();
            --gate->inFlight;
            ++gate->taken;
        }
        return queue.localSnapshot();
    };
    AppModel& model = start(std::move(options));
    OpenAtExit release{open};

    gate->armed = true;
    bool firstShown = false;
    model.refresh([&] { firstShown = true; });
    ASSERT_EQ(model.queue()->enqueueWaiting(heldCapture("late")), std::nullopt);
    std::optional<std::vector<std::string>> shownToLaterAsk;
    model.refresh([&] { shownToLaterAsk = ids(model.state().activeJobs); });
    for (int i = 0; i < 4; ++i) model.refresh();
    QTest::qWait(200);
    EXPECT_EQ(gate->mostInFlight.load(), 1);
    EXPECT_FALSE(firstShown);

    open.set_value();
    release.done = true;
    ASSERT_TRUE(waitUntil([&] { return shownToLaterAsk.has_value(); }));
    EXPECT_TRUE(firstShown);
    EXPECT_EQ(*shownToLaterAsk, (std::vector<std::string>{"late"}));
    EXPECT_EQ(gate->mostInFlight.load(), 1);
}

TEST_F(AppModelTest, ARefreshAskedWhileTheQueueIsRestoredEndsWithTheRestoredRows) {
    // The restore's own picture is the first the model shows; a refresh
    // asked for before it (a command, a change of the queue) is served by
    // the picture after it, never by one of a queue not read yet.
    {
        std::vector<JobSummary> rows;
        for (const char* id : {"one", "two"})
            rows.push_back(JobSummary::make(id, std::string("Saved ") + id, State::waiting, heldCapture(id)));
        const fs::path folder = AppPaths(environment).support();
        fs::create_directories(folder);
        testkit::writeFile(folder / "jobs.json", nlohmann::json(rows).dump());
    }
    // Shared with the hook, which the model keeps past this test's body.
    auto pictures = std::make_shared<std::atomic<int>>(0);
    AppModelOptions options;
    options.snapshot = [pictures](const JobQueue& queue) {
        ++*pictures;
        return queue.localSnapshot();
    };
    AppModel& model = construct(std::move(options));
    std::optional<std::vector<std::string>> shownWhenDone;
    int picturesWhenDone = 0;
    model.refresh([&] {
        shownWhenDone = ids(model.state().activeJobs);
        picturesWhenDone = pictures->load();
    });
    model.refresh();
    ASSERT_TRUE(waitUntil([&] { return *finished && shownWhenDone.has_value(); }));
    EXPECT_EQ(*shownWhenDone, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(picturesWhenDone, 1) << "the asks before the restore share one picture after it";
}

TEST_F(AppModelTest, ALargeRestoredLibraryIsListedWholeInOrderAndWithoutItsCredentials) {
    // Enough rows that their client forms are worked out on several threads
    // before the window lists them.
    constexpr std::size_t kRows = 2000;
    {
        std::vector<JobSummary> rows;
        for (std::size_t i = 0; i < kRows; ++i) {
            const std::string id = "saved-" + std::to_string(i);
            CaptureJob capture = heldCapture(id);
            capture.source.url = "https://viewer:hunter2@media.example/" + id + ".mp4";
            JobSummary row = JobSummary::make(id, "Saved " + id, State::done, capture, JobCategory::file);
            row.sourceURL = capture.source.url;
            rows.push_back(std::move(row));
        }
        const fs::path folder = AppPaths(environment).support();
        fs::create_directories(folder);
        testkit::writeFile(folder / "jobs.json", nlohmann::json(rows).dump());
    }
    AppModel& model = start();
    const ModelJobList& library = model.state().libraryJobs;
    ASSERT_EQ(library.size(), kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
        const JobSummary row = library.copy(i);
        ASSERT_EQ(row.jobId, "saved-" + std::to_string(i));
        ASSERT_TRUE(row.sourceURL && row.capture) << row.jobId;
        ASSERT_EQ(row.sourceURL->find("hunter2"), std::string::npos) << *row.sourceURL;
        ASSERT_EQ(row.capture->source.url.find("hunter2"), std::string::npos) << row.capture->source.url;
    }
}

TEST_F(AppModelTest, AnUnreadableLibraryAndAnotherListenerStillEndTheStartUp) {
    const AppPaths paths(environment);
    const std::string garbage = "{ not the job file";
    testkit::writeFile(paths.support() / "jobs.json", garbage);
    // Another copy already listens on the host socket.
    testkit::QueueFixture fixture;
    ManualScheduler scheduler;
    const fs::path sockets = runtime / "tavro";
    fs::create_directories(sockets);
    fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
    SocketServer other(fixture.make(), scheduler, nullptr, nullptr,
                       SocketServerOptions{.socketFolder = sockets, .allowedPeerPaths = {}});
    other.bindAndListen();

    AppModel& model = start();
    EXPECT_EQ(model.state().status, std::string(QueueMessages::libraryUnreadable));
    EXPECT_FALSE(model.state().isRestoringLibrary);
    EXPECT_TRUE(model.subscriptionManager()->isPolling());
    EXPECT_FALSE(model.state().diagnostics.empty());
    EXPECT_EQ(testkit::readFile(paths.support() / "jobs.json"), garbage);
    // The host was not registered for an instance that browsers cannot reach.
    EXPECT_EQ(storedExtensionId(), "(absent)");
    other.stop();
}

TEST_F(AppModelTest, WithoutARuntimeFolderTheStatusSaysWhyAndTheRestRuns) {
    model.reset();
    services = std::make_unique<AppServices>(AppPaths(environment), std::make_unique<InMemoryGenericPasswordStore>());
    AppModelOptions options;
    options.desktop = desktop;
    model = std::make_unique<AppModel>(*services, std::move(options));
    ASSERT_TRUE(waitUntil([&] { return !model->state().isRestoringLibrary; }));
    EXPECT_EQ(model->server(), nullptr);
    EXPECT_NE(model->state().status.find("XDG_RUNTIME_DIR"), std::string::npos) << model->state().status;
    EXPECT_NE(model->state().diagnostics.find("socket: not listening"), std::string::npos);
}

TEST_F(AppModelTest, TheExtensionIdentifierIsTrimmedAndStoredOnlyWhenItChanges) {
    const std::string builtIn(HostInstaller::builtInExtensionId);
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
        std::string storedAfterConstruction;
    };
    const std::vector<Case> cases{
        {std::nullopt, builtIn, "(absent)"},
        {id + " \n", id, id},
        {"   ", builtIn, builtIn},
        {id, id, id},
    };
    for (const auto& c : cases) {
        model.reset();
        services.reset();
        fs::remove_all(environment.configHome);
        if (c.stored) {
            QSettingsDefaultsStore store(AppPaths(environment).settingsFile());
            store.setValue(SettingsKeys::extensionId, *c.stored);
            store.sync();
        }
        AppModel& model = construct();
        EXPECT_EQ(model.state().extensionId, c.expected);
        EXPECT_EQ(storedExtensionId(), c.storedAfterConstruction);
        EXPECT_TRUE(model.state().showFirstRun);
        // Once the sockets listen the host is registered for it, and it is
        // stored.
        ASSERT_TRUE(waitUntil([this] { return *finished; }));
        EXPECT_EQ(storedExtensionId(), c.expected);
    }
}

TEST_F(AppModelTest, ABridgesRevealFolderRequestShowsTheDownloadFolder) {
    AppModel& model = start();
    const int fd = BridgeClient::connectUnix(model.server()->hostSocketPath());
    ASSERT_GE(fd, 0);
    BridgeClient::writeAll(fd, "{\"type\":\"hello\",\"clientName\":\"t\"}\n{\"type\":\"revealFolder\"}\n");
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20'000) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_NE(reply.find("helloResult"), std::string::npos) << reply;
    const std::string folder = "reveal " + model.settings().outputDirectory.string();
    EXPECT_TRUE(waitUntil([&] { return desktop->count(folder) == 1; })) << testing::PrintToString(desktop->calls());
}

TEST_F(AppModelTest, ABackgroundLaunchIsNotBroughtToTheFront) {
    construct();
    EXPECT_EQ(desktop->count("front"), 1u);
    AppModelOptions background;
    background.backgroundLaunch = true;
    construct(std::move(background));
    EXPECT_EQ(desktop->count("front"), 1u);
}

TEST_F(AppModelTest, PlayOpensOnlyReadableFilesAndHandsTheDesktopMediaInFactOnly) {
    environment.searchPath = {"/usr/bin"};
    AppModel& model = start();
    const fs::path folder = root.path() / "files";
    fs::create_directories(folder);
    testkit::makeProgressiveClip(folder / "clip.final.mp4", 1);
    testkit::makeProgressiveClip(folder / "clip.mkv", 1);
    testkit::writeFile(folder / "script.webm", "#!/bin/sh\necho not media\n");

    model.play((folder / "missing.mp4").string(), std::nullopt);
    EXPECT_FALSE(model.state().playing);

    model.play((folder / "clip.final.mp4").string(), std::nullopt);
    ASSERT_TRUE(model.state().playing);
    EXPECT_EQ(model.state().playing->title, "clip.final");

    model.play((folder / "clip.mkv").string(), std::string("Clip"));
    model.play((folder / "script.webm").string(), std::string("Script"));
    ASSERT_TRUE(waitUntil([&] { return desktop->calls().size() >= 4; }));
    QTest::qWait(100);
    EXPECT_EQ(desktop->count("open " + (folder / "clip.mkv").string()), 1u);
    EXPECT_EQ(desktop->count("open " + (folder / "script.webm").string()), 0u);
    EXPECT_EQ(desktop->count("reveal " + (folder / "script.webm").string()), 1u);
    EXPECT_EQ(model.state().playing->title, "clip.final");
}

TEST_F(AppModelTest, TheDiagnosticsLineWithoutToolsNamesEachMissingOne) {
    AppModel& model = start();
    const std::string expected =
        "v1.1.0 \u00B7 ffprobe: missing (duration check skipped) \u00B7 ffmpeg: missing (HLS/DASH remux will fail; "
        "progressive files still work) \u00B7 yt-dlp: missing (see the installation guide) \u00B7 host: not found "
        "\u2014 install the Tavro package or build TavroHost (scripts/build) \u00B7 socket: present (check connection in the extension)";
    EXPECT_EQ(model.state().diagnostics, expected);
}

TEST_F(AppModelTest, ARecheckRunsOnceAtATimeAndEndsWithItsSentence) {
    AppModel& model = start();
    int ended = 0;
    model.recheckFiles([&] { ++ended; });
    EXPECT_TRUE(model.state().isRecheckingFiles);
    EXPECT_EQ(model.state().fileRecheckFeedback, "Checking saved files\u2026");
    model.recheckFiles([&] { ++ended; });  // ignored while the first runs
    ASSERT_TRUE(waitUntil([&] { return ended > 0; }));
    QTest::qWait(100);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(model.state().isRecheckingFiles);
    EXPECT_EQ(model.state().fileRecheckFeedback, FileRecheckSummary{}.feedback());

    // A folder chooser that is cancelled changes nothing.
    desktop->chosen.reset();
    model.recheckFolder([&] { ++ended; });
    EXPECT_FALSE(model.state().isRecheckingFiles);
    EXPECT_EQ(model.state().fileRecheckFeedback, FileRecheckSummary{}.feedback());
    EXPECT_EQ(desktop->count("choose " + model.settings().outputDirectory.string()), 1u);

    // A folder the queue refuses: its sentence, no refresh.
    desktop->chosen = root.path() / "no-such-folder";
    const auto revision = model.refreshRevision();
    model.recheckFolder([&] { ++ended; });
    ASSERT_TRUE(waitUntil([&] { return ended == 2; }));
    EXPECT_FALSE(model.state().isRecheckingFiles);
    EXPECT_NE(model.state().fileRecheckFeedback, FileRecheckSummary{}.feedback());
    EXPECT_FALSE(model.state().fileRecheckFeedback.empty());
    EXPECT_EQ(model.refreshRevision(), revision);

    // A folder with a media file the library does not know: imported.
    environment.searchPath = {"/usr/bin"};
    AppModel& withTools = start();
    ASSERT_TRUE(startSaidItsSentences(withTools));
    const std::string statusBefore = withTools.state().status;
    const fs::path folder = root.path() / "found";
    fs::create_directories(folder);
    testkit::makeProgressiveClip(folder / "found.mp4", 1);
    // Files written in the last seconds may still be growing and are left alone.
    fs::last_write_time(folder / "found.mp4", fs::last_write_time(folder / "found.mp4") - 1h);
    desktop->chosen = folder;
    bool done = false;
    withTools.recheckFolder([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 120s));
    ASSERT_EQ(withTools.state().libraryJobs.size(), 1u) << withTools.state().fileRecheckFeedback;
    EXPECT_NE(withTools.state().fileRecheckFeedback.find("1"), std::string::npos);
    // A file added to the library as it is was never a download: no news.
    bool shown = false;
    withTools.refresh([&] { shown = true; });
    ASSERT_TRUE(waitUntil([&] { return shown; }));
    EXPECT_EQ(withTools.state().status, statusBefore);
}

}  // namespace
}  // namespace tavro
