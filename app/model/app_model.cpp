#include "app/model/app_model.h"

#include <unistd.h>

#include <system_error>

#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "core/engine/engine.h"
#include "core/extract/yt_dlp_extractor.h"
#include "core/http/bandwidth_limiter.h"
#include "core/http/system_http_client.h"
#include "core/update/build_constants.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/model/destination_preflight.h"
#include "core/platform/private_runtime_folder.h"
#include "core/queue/local_playback.h"
#include "core/queue/output_opening.h"
#include "core/runtime/freed_memory.h"
#include "core/runtime/task_group.h"
#include "core/runtime/sleeper.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    return text.substr(start);
}

std::string storedText(const UserDefaultsStore& store, std::string_view key) {
    const auto value = store.value(key);
    if (!value) return {};
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return {};
}

// The extractor's tools, looked up each time it needs them. A release build
// runs yt-dlp only with everything it relies on present.
YtDlpExtractor::Resolve toolResolution(AppPaths paths) {
    return [paths]() -> std::optional<YtDlpHelpers> {
        const auto ytdlp = paths.ytdlpURL();
        if (!ytdlp) return std::nullopt;
        const auto ffmpeg = paths.ffmpegURL();
        const auto runtime = paths.jsRuntime();
        if (paths.environment().releaseTeam && (!ffmpeg || !paths.ffprobeURL() || !runtime)) return std::nullopt;
        YtDlpHelpers helpers{*ytdlp, ffmpeg, std::nullopt, std::nullopt};
        if (runtime) {
            helpers.jsRuntimeName = runtime->name;
            helpers.jsRuntime = runtime->path;
        }
        return helpers;
    };
}

// Works out the client form of every row (redacted: the costly part of a
// row's first read) on several threads, so that the window's first pass
// over a large library only unpacks rows. Few rows are left to that pass,
// and so is everything if this fails: the pass works the forms out itself.
void prepareClientRows(const ModelJobList& rows) {
    constexpr std::size_t chunk = 512;
    if (rows.size() <= chunk) return;
    try {
        forEachChunk(rows.size(), chunk, [&rows](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) rows.prepare(i);
        });
    } catch (const std::exception&) {
    }
}

}  // namespace

// The browser-extension commands' view of the desktop.
class AppModel::ExtensionDesktop final : public BrowserExtensionDesktop {
public:
    explicit ExtensionDesktop(AppModel& model) : model_(model) {}

    bool openBrowser(const NativeHostLocations::BrowserApp& browser) override {
        return model_.desktop_->openBrowser(browser);
    }
    bool copyText(const std::string& text) override { return model_.desktop_->copyText(text); }
    void revealFolder(const fs::path& folder) override { model_.reveal(folder); }
    void bringToFront() override { model_.desktop_->bringToFront(); }
    void saveExtensionId(const std::string& extensionId) override {
        auto& store = model_.services_.settingsStore();
        store.setValue(SettingsKeys::extensionId, extensionId);
        store.sync();
    }

private:
    AppModel& model_;
};

AppModel::AppModel(AppServices& services, AppModelOptions options)
    : services_(services),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SystemWallClock>()),
      desktop_(options_.desktop ? options_.desktop : std::make_shared<SystemAppDesktop>()),
      relay_(std::make_shared<CallbackRelay>(this)) {
    pool_.setMaxThreadCount(4);
    const AppPaths& paths = services_.paths();
    const fs::path support = paths.support();
    const AppSettings& loaded = services_.settings();
    hostLayout_ = HostInstallLayout{paths.environment().executable, paths.environment().home, support,
                                    paths.environment().toolOwner};

    // The settings were loaded (and the earlier installation brought over)
    // by AppServices; the folders and services follow in order.
    ensureOutputDirectoryIfReady(loaded.outputDirectory);
    {
        std::error_code ignored;
        fs::create_directories(support / "scratch", ignored);
        fs::permissions(support / "scratch", fs::perms::owner_all, fs::perm_options::replace, ignored);
    }
    diagnostics_ = std::make_shared<Diagnostics>(support / "logs", loaded.debugLogging);

    // The proxy in force (LiveProxy) is read by the client before every
    // request, so a later change reaches it without a rebuild.
    HTTPSessionConfiguration session;
    session.userAgent = BuildInfo::userAgent();
    httpClient_ = std::make_shared<SystemHTTPClient>(session, services_.proxy().provider());
    std::shared_ptr<Remuxer> remuxer;
    if (const auto ffmpeg = paths.ffmpegURL())
        remuxer = std::make_shared<FFmpegRemuxer>(*ffmpeg);
    else
        remuxer = std::make_shared<MissingFFmpegRemuxer>();

    scheduler_ = std::make_shared<TimerScheduler>(SchedulerClock::bootTime);
    EngineServices engine;
    engine.client = httpClient_;
    engine.remuxer = std::move(remuxer);
    engine.scratchRoot = support / "scratch";
    engine.sleeper = std::make_shared<TaskSleeper>();
    YtDlpExtractorOptions extractorOptions;
    extractorOptions.clock = options_.toolClock;
    engine.pageExtractor =
        std::make_shared<YtDlpExtractor>(toolResolution(paths), services_.proxy().provider(), extractorOptions);
    engine.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    engine.diagnostics = diagnostics_;
    engine.scheduler = scheduler_;

    JobQueueOptions queueOptions;
    queueOptions.outputDirectory = loaded.outputDirectory;
    queueOptions.persistURL = support / "jobs.json";
    queueOptions.probeURL = paths.ffprobeURL();
    queueOptions.minimumBytes = AppModelConstants::minimumMediaBytes;
    queueOptions.maxConcurrent = AppModelConstants::initialMaxConcurrent;
    queueOptions.diagnostics = diagnostics_;
    queueOptions.clock = clock_;
    queue_ = JobQueue::create(Engine(std::move(engine)), *scheduler_, std::move(queueOptions));

    SubscriptionManagerOptions subscriptionOptions;
    subscriptionOptions.defaultOutputDirectory = loaded.outputDirectory;
    subscriptionOptions.minimumFreeBytes = AppModelConstants::subscriptionMinimumFreeBytes;
    subscriptionOptions.freeSpace =
        options_.freeSpace ? options_.freeSpace : std::make_shared<StatvfsFreeSpaceProvider>();
    subscriptionOptions.diagnostics = diagnostics_;
    // The manager's own polls change subscriptions too (known items,
    // totals, a pause by a storage limit); the sheet must show them.
    subscriptionOptions.onTimedPollEnded = [relay = relay_] {
        relay->post([](AppModel& model) { model.adoptTimedPoll(); });
    };
    subscriptionManager_ = SubscriptionManager::create(SubscriptionStore(support / "subscriptions.json"), queue_,
                                                       *scheduler_, std::move(subscriptionOptions));

    state_.proxyPasswordPresent = services_.proxy().passwordPresent();
    state_.proxyStatus = services_.proxy().status();
    log(LogLevel::info, "app.start", std::string(AppModelConstants::version));

    // The sockets are bound by the start-up, once the queue is restored.
    try {
        const std::string runtime = options_.runtimeDirectory ? options_.runtimeDirectory->string() : std::string();
        SocketServerOptions serverOptions;
        serverOptions.socketFolder = PrivateRuntimeFolder::ensure(options_.runtimeDirectory ? runtime.c_str() : nullptr);
        serverOptions.allowedPeerPaths = options_.allowedPeerPaths
                                             ? *options_.allowedPeerPaths
                                             : SocketServer::allowedPeerPaths(paths.environment().executable);
        server_ = std::make_unique<SocketServer>(queue_, *scheduler_, diagnostics_, nullptr, std::move(serverOptions));
    } catch (const PrivateRuntimeFolderError& error) {
        socketFolderError_ = error.what();
    }

    auto& store = services_.settingsStore();
    state_.showFirstRun = !(store.value(SettingsKeys::didSeeFirstRun) &&
                            defaultsValueReadsTrue(*store.value(SettingsKeys::didSeeFirstRun)));
    {
        const std::string stored = trimmed(storedText(store, SettingsKeys::extensionId));
        state_.extensionId = stored.empty() ? std::string(HostInstaller::builtInExtensionId) : stored;
        if (storedText(store, SettingsKeys::extensionId) != stored) {
            store.setValue(SettingsKeys::extensionId, state_.extensionId);
            store.sync();
        }
    }
    extensionDesktop_ = std::make_unique<ExtensionDesktop>(*this);
    browser_ = std::make_unique<BrowserExtensionCommands>(
        hostLayout_, *extensionDesktop_, BrowserLookup{options_.browserRoot, paths.environment().searchPath});
    browser_->state().extensionId = state_.extensionId;
    // Queued: a command that ends with a check has published its own
    // outcome by the time the check begins.
    browser_->setStatusCheckStarter([this] { onGuiThread([this] { refreshChromeStatus(); }); });

    if (server_) {
        auto relay = relay_;
        server_->setOnRevealFolder([relay] {
            relay->post([](AppModel& model) { model.reveal(model.settings().outputDirectory); });
        });
    }

    if (!options_.backgroundLaunch) desktop_->bringToFront();

    // The first status check comes one interval after construction.
    chromeTimer_.setInterval(options_.browserStatusInterval);
    connect(&chromeTimer_, &QTimer::timeout, this, [this] { refreshChromeStatus(); });
    chromeTimer_.start();

    // The queue is read off the GUI thread from here on, while the program
    // builds its windows; what the start-up does on the GUI thread waits for
    // the event loop.
    startUp();
}

AppModel::~AppModel() {
    relay_->detach();
    chromeTimer_.stop();
    stop_.request_stop();
    queue_->setOnChange({});
    queue_->setOnOpenOutput({});
    pool_.waitForDone();
    if (server_) server_->stop();
    server_.reset();
    subscriptionManager_.reset();
    queue_->shutdown();
    queue_.reset();
}

const AppSettings& AppModel::settings() const { return services_.settings(); }

void AppModel::onGuiThread(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void AppModel::log(LogLevel level, std::string event, std::string message) {
    diagnostics_->log(LogEvent{std::chrono::system_clock::now(), level, std::move(event), std::nullopt, std::nullopt,
                               std::move(message), {}});
}

// --- Start-up

void AppModel::startUp() {
    auto queue = queue_;
    const DownloadPreferences preferences = settings().downloadPreferences();
    auto relay = relay_;
    auto desktop = desktop_;
    AppPaths paths = services_.paths();
    // Called on the request's own thread, which may wait for the desktop:
    // the answer is what really happened, so a browser that asked hears
    // when nothing could be shown.
    OpenOutputHandler openOutput = [relay, desktop, paths](const std::string& path, OpenOutputMode mode,
                                                           const std::optional<std::string>& title) {
        if (::access(path.c_str(), R_OK) != 0) return false;
        if (mode == OpenOutputMode::reveal) return desktop->reveal(path);
        if (!LocalPlayback::prefersInAppPlayer(path)) {
            if (isDesktopPlayableMedia(path, paths.ffprobeURL())) return desktop->open(path);
            return desktop->reveal(path);
        }
        return relay->post([path, title](AppModel& model) { model.play(path, title); });
    };
    inBackground(
        [queue, preferences, openOutput, relay, known = knownCompletions_] {
            queue->setPreferences(preferences);
            queue->setOnOpenOutput(openOutput);
            // Changes while the file is read, and refreshes asked for
            // meanwhile, are served by one more picture after the first.
            queue->setOnChange([relay] { relay->post([](AppModel& model) { model.refresh(); }); });
            Restored restored;
            restored.error = queue->loadPersisted();
            // The restored queue's first picture, and with it the completions
            // from before the start, which are never revealed or played.
            restored.picture = pictureOf(queue->localSnapshot(), ModelJobList(), ModelJobList(), *known, true);
            restored.picture.completions.clear();
            prepareClientRows(restored.picture.library);
            return restored;
        },
        [this](Restored restored) {
            applyRefresh(std::move(restored.picture), {});
            restoredPictureShown_ = true;
            if (refreshAsked_) takeRefreshPicture();
            startUpAfterRestore(restored.error);
        });
}

void AppModel::startUpAfterRestore(std::optional<EngineError> restoreError) {
    if (!server_) {
        startUpAfterBind(std::move(restoreError), socketFolderError_);
        return;
    }
    SocketServer* server = server_.get();
    inBackground(
        [server]() -> std::optional<std::string> {
            try {
                server->bindAndListen();
                return std::nullopt;
            } catch (const SocketServerError& error) {
                return error.userMessage();
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        },
        [this, restoreError](std::optional<std::string> bindError) { startUpAfterBind(restoreError, bindError); });
}

void AppModel::startUpAfterBind(std::optional<EngineError> restoreError, std::optional<std::string> bindError) {
    // Browsers reach only an instance that listens: the host is registered
    // for this one only then.
    if (bindError)
        state_.status = *bindError;
    else
        ensureChromeBridge();
    if (restoreError) state_.status = restoreError->message();
    refreshDiagnostics();
    state_.isRestoringLibrary = false;
    announce();
    reloadSubscriptions([this] {
        auto manager = subscriptionManager_;
        inBackground(
            [manager] {
                manager->startPolling(AppModelConstants::subscriptionPollInterval, true);
                // Reading, listing and showing a large library made and
                // dropped copies of its rows, the last ones with the
                // pictures replaced since the restore: handed back once,
                // when the start is over.
                releaseFreedMemory();
                return true;
            },
            [this](bool) { emit startupFinished(); });
    });
}

// --- Opening files

void AppModel::reveal(const fs::path& file) {
    auto desktop = desktop_;
    inBackground([desktop, file] { return desktop->reveal(file); }, [](bool) {});
}

void AppModel::openOrRevealMedia(const fs::path& file) {
    // The desktop's player gets media in fact, never a file that only
    // carries a media name; anything else is shown in its folder. The tool
    // lookup walks the search path, so it runs aside too.
    auto desktop = desktop_;
    AppPaths paths = services_.paths();
    inBackground(
        [desktop, file, paths = std::move(paths)] {
            if (isDesktopPlayableMedia(file, paths.ffprobeURL())) return desktop->open(file);
            return desktop->reveal(file);
        },
        [](bool) {});
}

void AppModel::play(const std::string& path, const std::optional<std::string>& title) {
    if (::access(path.c_str(), R_OK) != 0) return;
    if (!LocalPlayback::prefersInAppPlayer(path)) {
        openOrRevealMedia(path);
        return;
    }
    desktop_->bringToFront();
    PlayingItem item{path, title ? *title : fs::path(path).stem().string()};
    if (state_.playing != item) {
        state_.playing = std::move(item);
        announce();
    }
}

// --- Browser bridge

void AppModel::ensureChromeBridge() {
    const std::string id = HostInstaller::effectiveExtensionId(state_.extensionId);
    state_.extensionId = id;
    browser_->state().extensionId = id;
    extensionDesktop_->saveExtensionId(id);
    const HostInstallLayout layout = hostLayout_;
    inBackground([layout, browsers = browserLookup(),
                  id] { return BrowserExtensionCommands::ensureChromeBridgeWork(layout, browsers, id); },
                 [this](BrowserExtensionCommands::Registration registration) {
                     // A failure is said; either way the browsers' status
                     // is checked at once rather than at the first tick.
                     withBrowserCommands([&](BrowserExtensionCommands& commands) {
                         commands.finishEnsureChromeBridge(registration);
                     });
                     refreshDiagnostics();
                     announce();
                 });
}

}  // namespace tavro
