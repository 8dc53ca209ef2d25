#pragma once
// The central model of the application: the one object that owns the core
// services for the life of the process (the diagnostics log, the HTTP
// client on the proxy in force, the download engine with its media tool and
// page extractor, the job queue, the subscription manager and the bridges'
// socket server), publishes what the views show (AppModelState) and carries
// the user's commands.
//
// It lives on the GUI thread. The core calls back on its own threads (queue
// changes, open-output requests, the socket server's reveal-folder
// request); each callback only posts a call to the GUI thread, through a
// relay that the model cuts when it goes, so nothing reaches a model that
// is gone. Everything that may wait (the queue's restore and snapshots,
// binding the sockets, host registration, file checks, the subscriptions
// file, the desktop's opener) runs on the model's worker pool; its
// continuation runs on the GUI thread.
//
// Construction builds the services in order and returns before the
// start-up (startUp) has restored the queue; isRestoringLibrary stays true
// until then. startupFinished() is emitted once polling has started.

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/bridge/browser_extension_commands.h"
#include "app/bridge/host_installer.h"
#include "app/bridge/socket_server.h"
#include "app/model/app_desktop.h"
#include "app/model/app_model_state.h"
#include "app/model/app_model_submission.h"
#include "app/model/app_model_updates.h"
#include "app/model/folder_status_cache.h"
#include "app/model/job_lists.h"
#include "app/model/subscription_reads.h"
#include "core/diagnostics/diagnostics.h"
#include "core/http/http_client.h"
#include "core/model/proxy_configuration.h"
#include "core/model/speed_preset.h"
#include "core/planning/download_control_batch.h"
#include "core/queue/file_recheck_summary.h"
#include "core/queue/job_queue.h"
#include "core/queue/local_queue_snapshot.h"
#include "core/runtime/timer_scheduler.h"
#include "core/subscriptions/free_space_provider.h"
#include "core/subscriptions/subscription_manager.h"
#include "core/util/clock.h"

namespace tavro {

class AppServices;
struct AppSettings;

namespace AppModelConstants {
inline constexpr std::string_view version = "1.1.0";
inline constexpr std::int64_t minimumMediaBytes = 16'384;
inline constexpr std::int64_t initialMaxConcurrent = 2;
inline constexpr std::int64_t subscriptionMinimumFreeBytes = 2'147'483'648;
inline constexpr std::chrono::milliseconds browserStatusInterval{3000};
inline constexpr std::chrono::seconds subscriptionPollInterval{60};
inline constexpr std::string_view recheckRunning = "Checking saved files\u2026";
inline constexpr std::string_view recheckFailed = "Could not finish checking the folder.";
}  // namespace AppModelConstants

struct AppModelOptions {
    // The desktop's services; null: SystemAppDesktop.
    std::shared_ptr<AppDesktop> desktop;
    // $XDG_RUNTIME_DIR, where the bridges' sockets go (a private "tavro"
    // folder in it); absent: the sockets cannot be bound and the status says
    // why.
    std::optional<std::filesystem::path> runtimeDirectory;
    // The programs allowed at the other end of the sockets; absent: the
    // bridges installed beside the application.
    std::optional<std::vector<std::string>> allowedPeerPaths;
    // Started for a background action: the application is not brought to
    // the front.
    bool backgroundLaunch = false;
    std::chrono::milliseconds browserStatusInterval = AppModelConstants::browserStatusInterval;
    // Prefixes the browsers' program paths (tests).
    std::filesystem::path browserRoot = "/";
    // Null: statvfs.
    std::shared_ptr<const FreeSpaceProvider> freeSpace;
    // How a refresh takes the queue's picture; null: JobQueue::localSnapshot.
    // Tests hold a snapshot back here to overtake it.
    std::function<LocalQueueSnapshot(const JobQueue&)> snapshot;
    // How the views classify the folders they show; absent: the system's.
    std::optional<DestinationStorageDetector> storageDetector;
    // The update commands' keys, addresses and installer.
    AppUpdateSetup updates;
    // The wall clock of the queue's time comparisons (scheduled starts) and
    // of the sheets that judge a time against now; null: the system clock.
    std::shared_ptr<const WallClock> clock;
    // The clock of yt-dlp's time limits; null: the boot clock.
    std::shared_ptr<const MonotonicClock> toolClock;
};

class AppModel final : public QObject {
    Q_OBJECT

public:
    // Builds every service and starts the start-up; never fails: what goes
    // wrong ends in a status line. `services` (settings, paths, proxy)
    // outlives the model.
    explicit AppModel(AppServices& services, AppModelOptions options = {});
    // Cuts the callbacks, stops the sockets, waits for the worker pool,
    // stops polling and shuts the queue down (the job file is written when a
    // save is owed), in that order.
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    const AppModelState& state() const { return state_; }
    const AppSettings& settings() const;

    const std::shared_ptr<JobQueue>& queue() const { return queue_; }
    const std::shared_ptr<SubscriptionManager>& subscriptionManager() const { return subscriptionManager_; }
    const std::shared_ptr<Diagnostics>& diagnosticsLogger() const { return diagnostics_; }
    const std::shared_ptr<HTTPClient>& httpClient() const { return httpClient_; }
    // Delayed work of the model and its views (time limits, polling).
    const std::shared_ptr<TimerScheduler>& scheduler() const { return scheduler_; }
    // Null when the socket folder could not be made.
    SocketServer* server() const { return server_.get(); }
    const HostInstallLayout& hostLayout() const { return hostLayout_; }
    BrowserExtensionCommands& browserCommands() { return *browser_; }

    // --- Refresh and job lists

    // Copies the queue's picture into the model (off the GUI thread), acts
    // once on each download that completed since (reveal, play, charge the
    // subscriptions) and calls `done` on the GUI thread once a picture taken
    // after this call is shown. One picture is taken at a time: asks that
    // come while one is taken are served together by the next, so a busy
    // queue never starves the lists of pictures.
    void refresh(std::function<void()> done = {});

    // --- Diagnostics line and file rechecks

    void refreshDiagnostics();
    // At most one recheck at a time; a second request does nothing. `done`
    // runs on the GUI thread when the recheck has ended (not for a request
    // that was ignored or cancelled).
    void recheckFiles(std::function<void()> done = {});
    void recheckFolder(std::function<void()> done = {});
    std::string fileStatusLine(const JobSummary& job) const;

    // --- Opening files, folders and the browser status

    // Plays a finished file: nothing when it cannot be read; media the
    // in-app player takes becomes `playing`; other media goes to the
    // desktop's player once ffprobe has found audio or video in it, and
    // anything else is only revealed.
    void play(const std::string& path, const std::optional<std::string>& title);
    void refreshChromeStatus();

    // --- Link submission and destinations (app_model_submission.cpp)

    // Hands one pasted link to the queue, to download now or to keep for
    // later, and says in `status` how it went; `done` gets whether the queue
    // confirmed the job (at once for a refusal). Ignored (false, nothing
    // changed) while the library is restored or another submission runs.
    void enqueuePastedURL(const std::string& text, const PastedLinkChoices& choices,
                          std::function<void(bool)> done = {});
    // A link handed over from outside the window (a later start's download
    // action), submitted as enqueuePastedURL submits a link. While another
    // submission runs it is not refused but waits its turn: links handed
    // over together are submitted one after another, in the order they
    // came. `done` gets this link's own outcome, whatever the status line
    // shows by then; refused at once (without a sentence) while the library
    // is restored. Links still waiting when the model goes are never told.
    void enqueueHandedOverURL(const std::string& text, const PastedLinkChoices& choices,
                              std::function<void(SubmissionOutcome)> done);
    // The qualities of a link, one check at a time; a second check while
    // one runs fails at once. Stopping `caller` stops the probe and answers
    // a cancellation. `done` runs on the GUI thread.
    void checkAvailableQuality(const std::string& text, std::stop_token caller,
                               std::function<void(QualityCheckOutcome)> done);
    bool qualityCheckRunning() const;
    // Where a download lands: the destination's folder, else the category's,
    // else the download folder.
    std::string destinationFolder(const std::optional<DownloadDestination>& destination,
                                  const std::optional<std::string>& categoryId) const;
    // The first category whose host is the link's host.
    std::optional<DownloadCategory> matchingCategory(const std::string& link) const;
    // Applies a reviewed pause, resume or cancel batch; `done` gets the
    // queue's refusal, absent when it was applied.
    void controlDownloads(const DownloadControlBatch& batch, const std::vector<std::string>& ids,
                          std::function<void(std::optional<std::string>)> done = {});
    // The workspace could not be read, so nothing can be organised.
    bool workspaceUnavailable() const;
    std::optional<std::filesystem::path> pickFolder(const std::filesystem::path& start);
    // Puts the text, without secrets, on the clipboard; `label` names it in
    // the status.
    bool copyString(const std::string& text, const std::string& label);
    // Creates the download folder when its volume may be used; failures are
    // left for the first download to report.
    static void ensureOutputDirectoryIfReady(const std::filesystem::path& folder);

    // --- Settings, proxy and logs (app_model_settings.cpp)

    // The settings as the settings form edits them: it writes fields here,
    // then calls one of the commands below.
    AppSettings& editableSettings();
    // The text of the proxy-password field; it goes no further than the
    // secret store.
    void setProxyPasswordInput(std::string text);
    // Saves the settings, switches debug logging, then (off the GUI thread)
    // creates the download folder when it may be used and hands the folder
    // and the download preferences to the queue and the folder to the
    // subscription manager; `done` runs once they have them. Changes applied
    // in quick succession are handed over one after another, so the last
    // one applied is the one in force. A save that fails is said in
    // `status`; the settings apply for this run all the same.
    void applySettings(std::function<void()> done = {});
    // Checks the proxy settings and the typed password, stores the password
    // in the secret store (and empties the field), puts the proxy in force
    // for every request from now on, saves the settings and hands the
    // preferences to the queue (`done` once it has them). Says in
    // `proxyStatus` what is in force, or why nothing changed.
    void applyProxySettings(std::function<void()> done = {});
    // Deletes the stored password and takes it out of the proxy in force.
    void clearProxyPassword();
    // Asks the desktop for a new download folder; one with a hidden folder
    // in its path as chosen, or one that cannot take downloads, is refused
    // with the reason in `status`, one that can is
    // applied (applySettings). `done` runs when it is settled, at once when
    // the user cancels.
    void chooseFolder(std::function<void()> done = {});
    // Writes the log folder's notes and "tavro-logs.zip" off the GUI thread
    // and reveals the archive; failures, and day files that could not be
    // read, are said in `status`. One export at a time: a request while one
    // runs is ignored. `done` runs when an export that was started ends.
    void exportLogs(std::function<void()> done = {});
    bool isExportingLogs() const { return exportingLogs_; }
    // Copies the log's last lines to the clipboard and says how many in
    // `status`; they are read off the GUI thread.
    void copyRecentLogs(std::function<void()> done = {});

    // --- The settings form (app_model_settings_form.cpp)

    // One edit of the settings form: `edit` changes the settings, every
    // view is told, and the settings are applied (applySettings).
    void changeSettings(const std::function<void(AppSettings&)>& edit, std::function<void()> done = {});
    // An edit of the manual proxy's fields: kept in the settings and shown
    // by every view, but put in force only by applyProxySettings.
    void editProxySettings(const std::function<void(ProxyConfiguration&)>& edit);
    // The proxy mode the user picked (the one already chosen changes
    // nothing): a password typed but not applied is dropped first (it is
    // stored only by Apply Proxy); system and direct are put in force at
    // once, a manual proxy only when its fields can be used, otherwise
    // `proxyStatus` asks for them. `done` runs when it is settled.
    void chooseProxyMode(ProxyMode mode, std::function<void()> done = {});
    // Whether this build offers its own update (no release team, or a
    // trusted key to check it with) and extractor updates (no release team:
    // release builds bring their tools with them).
    bool appSelfUpdateOffered() const;
    bool extractorUpdatesOffered() const;
    // Whether the update commands have a trusted key; without one they
    // fetch nothing.
    bool hasTrustedUpdateKeys() const;
    // Shows the diagnostics log's folder in the file manager (off the GUI
    // thread); the outcome is not reported.
    void openLogFolder();
    // One of the maker's public pages in the user's browser; only http and
    // https are opened.
    void openPublicPage(const std::string& link);

    // --- What the window's views write (app_model_views.cpp)

    // The one-line status as a view words it (the link intake's refusals;
    // empty clears it).
    void setStatus(std::string text);

    // --- Review checks (app_model_review.cpp)

    // The server-reported size of a pasted plain-file link, absent when the
    // link is no file link or the server gives none; never fails. Stopping
    // `caller` (or the model going) ends the request. `done` runs on the GUI
    // thread while the model exists.
    void pastedFileSize(const std::string& text, std::stop_token caller,
                        std::function<void(std::optional<std::int64_t>)> done);
    // The storage and preflight answers of the folders the views show,
    // looked up off the GUI thread.
    FolderStatusCache& folderStatus();

    // --- Application and extractor updates (app_model_updates.cpp)

    // Asks the signed release feed for a newer Tavro; the outcome is in
    // availableAppUpdate and appUpdateStatus. Without a trusted key the
    // status says so and nothing is fetched; ignored while a check or an
    // install runs.
    void checkForAppUpdate();
    // Downloads, verifies and installs availableAppUpdate, then quits so the
    // swap helper can put it in place; a failure keeps the release offered.
    void installAvailableAppUpdate();
    // Installs newer yt-dlp and deno from the signed tool manifest (builds
    // without a release team only); the outcome is in extractorStatus.
    void updateExtractors();
    // Run once at start: records an update handed to the swap helper as
    // installed when this is its version.
    void confirmStartedAppUpdate();

    // --- Batch submission (app_model_batch.cpp)

    // Why enqueuePastedURL would ignore a link right now (the library is
    // still restored, or another link is being submitted), as a sentence;
    // absent when it would take it up.
    std::optional<std::string> submissionBusyMessage() const;

    // --- Subscriptions (the least the start-up needs)

    // --- Job control commands (app_model_jobs.cpp)
    //
    // Each queue call runs on the worker pool; the model refreshes after it
    // and `done` (where given) runs on the GUI thread once the refresh has
    // been applied. A command that could not change some of the downloads it
    // was given says how many in `status`, with the queue's reason where it
    // gave one.

    // One download; the same as the batch of its id.
    void cancel(const std::string& jobId, std::function<void()> done = {});
    void pause(const std::string& jobId, std::function<void()> done = {});
    void resume(const std::string& jobId, std::function<void()> done = {});
    void redownload(const std::string& jobId, std::function<void()> done = {});
    void setJobSpeed(const std::string& jobId, SpeedPreset preset, std::function<void()> done = {});
    void clearFinished(std::function<void()> done = {});
    void clearFailed(std::function<void()> done = {});
    void removeLibraryJob(const std::string& jobId, std::function<void()> done = {});
    // Takes a library entry out of the history as it was listed (the
    // queue refuses one that changed since), then refreshes; a refusal is
    // not said. `done` runs after the refresh either way.
    void removeLibraryHistory(const JobSummary& job, std::function<void()> done = {});

    // The ids in the given order, one after another, then one refresh; an
    // empty list does nothing (and `done` runs at once).
    void cancelBatch(const std::vector<std::string>& jobIds, std::function<void()> done = {});
    void pauseBatch(const std::vector<std::string>& jobIds, std::function<void()> done = {});
    void resumeBatch(const std::vector<std::string>& jobIds, std::function<void()> done = {});
    // "Retrying. See Downloads for progress." and the Downloads tab when
    // every id was retried, else the last failure's sentence.
    void redownloadBatch(const std::vector<std::string>& jobIds, std::function<void()> done = {});

    // The saved-download commands: `done` gets absent on success, else the
    // sentence shown or the refusal. One action at a time per download (see
    // heldActionBusy); a refusal while busy touches nothing, not `status`.
    using CommandResult = std::function<void(std::optional<std::string>)>;
    void startSavedDownload(const JobSummary& row, CommandResult done = {});
    void cancelSavedDownload(const JobSummary& row, CommandResult done = {});
    // Seconds since 1970 (UTC); absent clears the time.
    void changeScheduledTime(const JobSummary& row, std::optional<std::int64_t> startAt, CommandResult done = {});
    void moveSavedDownloads(const std::vector<std::string>& jobIds, bool toFront,
                            const std::vector<std::string>& expectedOrder, CommandResult done = {});

    // One step up or down in the queued (or the saved) rows of activeJobs;
    // offered while at most JobCommandLimits::maxMovableRows rows are in the
    // list and no move of it is in flight. A move that is not offered does
    // nothing.
    bool canMoveQueued(const std::string& jobId, bool up) const;
    bool canMoveWaiting(const std::string& jobId, bool up) const;
    void moveQueued(const std::string& jobId, bool up, std::function<void()> done = {});
    void moveWaiting(const std::string& jobId, bool up, std::function<void()> done = {});

    // Retries a paused row only while activeJobs still holds it exactly as
    // the caller saw it.
    void restartPaused(const JobSummary& row, std::function<void()> done = {});
    // Opens the properties of a row (`inspecting`) with its current copy
    // (`inspectedJob`).
    void inspect(const JobSummary& row);
    // The row's page (else its source) in the browser: http and https only.
    void openWebpage(const JobSummary& row);
    bool heldActionBusy(const std::string& jobId) const;
    bool queueIsStopped(const JobSummary& row) const;
    // Why a saved download may not start now; absent when it may.
    std::optional<std::string> workspaceStartBlock(const JobSummary& row) const;

    // --- Subscriptions (app_model_subscriptions.cpp; the reload with the
    // start-up, in app_model_files.cpp)

    // Reads "subscriptions.json" again into the model; a file the manager
    // refuses is reported in `subscriptionStatus`.
    void reloadSubscriptions(std::function<void()> done = {});
    // Edits: `done` gets absent on success, else the manager's sentence
    // (then neither the lists nor `subscriptionStatus` change).
    void saveSubscription(const MediaSubscription& subscription, bool isNew, CommandResult done = {});
    void deleteSubscription(const std::string& id, CommandResult done = {});
    void updateGlobalSubscriptionCapBytes(std::optional<std::int64_t> bytes, CommandResult done = {});
    // One check of one subscription, at most one at a time per id from this
    // model (a second request returns at once, without `done`).
    void checkSubscriptionNow(const std::string& id, std::function<void()> done = {});
    // Checks every due subscription; `subscriptionStatus` counts the queued
    // episodes and the checks that failed.
    void checkAllDueSubscriptions(std::function<void()> done = {});

    // --- Subscription editor (app_model_subscription_edits.cpp)

    // Saves the editor's changes to a stored subscription: only the fields
    // in which `edited` differs from `opened` (the record the editor loaded)
    // are applied, so what a check did meanwhile stands. `done` as for
    // saveSubscription; the status names the stored title.
    void saveSubscriptionEdit(const MediaSubscription& opened, const MediaSubscription& edited,
                              CommandResult done = {});

    // --- Scenes and the main window (app_model_scenes.cpp)

    // Opens the trim sheet on a readable file, titled `title` or else the
    // file's name without its last extension, and brings the application to
    // the front; for a file that is gone it only says so in `status`.
    void openTrimSheet(const std::string& path, const std::optional<std::string>& title);
    // The properties that present the scenes' sheets; a closed sheet clears
    // its own.
    void setPlaying(std::optional<PlayingItem> item);
    void setTrimming(std::optional<PlayingItem> item);
    void setInspecting(std::optional<JobSummary> job);
    void setScheduling(std::optional<JobSummary> job);
    void setMainTab(MainTab tab);
    // The browser set-up sheet shows only on the window that asked for it,
    // and only that window dismisses it.
    bool browserSetupSheetShown(BrowserSetupPresentationHost window) const;
    void dismissBrowserSetupSheet(BrowserSetupPresentationHost window);

    // --- The player and the trim sheet (app_model_player.cpp)

    // Shows the file (or folder) selected in the file manager.
    void revealInFileManager(const std::filesystem::path& file);
    // Hands the file to the desktop's default program only when it is
    // playable media (isDesktopPlayableMedia); anything else is revealed.
    void openInDefaultApplication(const std::filesystem::path& file);
    // Where the media tools are, looked up afresh on each call.
    std::optional<std::filesystem::path> ffmpegLocation() const;
    std::optional<std::filesystem::path> ffprobeLocation() const;

    // The clock the queue compares start times with (AppModelOptions::clock).
    const WallClock& wallClock() const { return *clock_; }

    // --- Download controls and workspace organisation (app_model_organise.cpp)

    // The queue's pause, resume and cancel review of its admitted downloads,
    // built off the GUI thread; `refusal` when the queue had none to offer
    // (none, more than 32, or two rows it could not tell apart).
    struct DownloadControlsReview {
        std::optional<DownloadControlBatch> batch;
        std::optional<DownloadControlBatch::ValidationError> refusal;
    };
    void reviewDownloadControls(std::function<void(DownloadControlsReview)> done);
    // Hands one workspace edit to the queue against the revision the caller
    // saw, then refreshes; `done` (after the refresh) gets absent when the
    // edit was applied and stored, else the queue's refusal.
    void editWorkspace(const DownloadWorkspaceEdit& edit, const std::string& expectedRevision, CommandResult done);

    // The number of refreshes asked for.
    std::uint64_t refreshRevision() const { return refreshRevision_; }

    // --- Library batches (app_model_library.cpp)

    // removeLibraryHistory for a batch that reports its shortfall: `done`
    // gets, after the refresh, absent when the entry left the history, else
    // why it did not (the queue's refusal, or that it was not removed).
    void removeLibraryHistoryReporting(const JobSummary& job, CommandResult done);

    // --- Browser extension setup (app_model_browser.cpp)
    //
    // The file-system work (staging, host registration, profile checks,
    // browser and folder look-ups) runs on the worker pool; each command's
    // sentence lands in `status`. `done` runs on the GUI thread once the
    // command has ended (not for a command that was ignored).

    // The identifier field's text; used (trimmed) by the next command.
    void setExtensionId(std::string text);
    // Stages the extension, registers the host, copies "chrome://extensions",
    // reveals the staged folder and asks `from`'s window for the setup
    // sheet. Ignored while a setup runs.
    void setupBrowserExtension(BrowserSetupPresentationHost from, std::function<void()> done = {});
    // Registers the host and opens the first installed browser; `done` gets
    // whether the registration succeeded.
    void installHost(std::function<void(bool)> done = {});
    void openBrowserNamed(const std::string& name, std::function<void()> done = {});
    void copyBrowserExtensionsURL(const std::string& address);
    void revealStagedExtensionFolder(std::function<void()> done = {});
    // The installed browsers and the staged extension folder, looked up on
    // the worker pool.
    struct BrowserSetupPlaces {
        std::vector<NativeHostLocations::BrowserApp> browsers;
        std::filesystem::path stagedExtensionFolder;
    };
    void loadBrowserSetupPlaces(std::function<void(BrowserSetupPlaces)> done);
    // Opens the installation guide in the user's browser.
    void openInstallationGuide();
    // The first-run introduction was dismissed: "didSeeFirstRun" is stored
    // true and showFirstRun becomes false.
    void dismissFirstRun();
    const BrowserLookup& browserLookup() const { return browser_->browserLookup(); }
    // Starts a browser through the desktop; for a worker thread.
    BrowserExtensionCommands::BrowserLauncher browserLauncher() const;

signals:
    // Any part of state() changed.
    void changed();
    // The start-up has restored the queue, bound the sockets and started
    // polling.
    void startupFinished();

private:
    class CallbackRelay;
    class ExtensionDesktop;
    struct QualityCheck;

    // Runs `work` on the worker pool and `then` with its result on the GUI
    // thread, unless the model is gone by then.
    template <typename Work, typename Then>
    void inBackground(Work work, Then then);
    // The same for an edit of the subscriptions: edits run one after
    // another, in the order they were asked for, so the last one asked for
    // is the one the manager keeps and the last one shown.
    template <typename Work, typename Then>
    void inSubscriptionTurn(Work work, Then then);
    void startNextSubscriptionEdit();
    void onGuiThread(std::function<void()> call);

    // One submission: enqueuePastedURL with its outcome.
    void submitURL(const std::string& text, const PastedLinkChoices& choices,
                   std::function<void(SubmissionOutcome)> done);
    // Submits the links handed over while another submission ran, in turn.
    void admitWaitingHandOvers();

    // Start-up, step by step.
    void startUp();
    void startUpAfterRestore(std::optional<EngineError> restoreError);
    void startUpAfterBind(std::optional<EngineError> restoreError, std::optional<std::string> bindError);
    void ensureChromeBridge();

    // A picture of the queue as the model shows it: the two lists and the
    // rest of the snapshot, and the completions that settled since the last
    // one.
    struct Picture {
        LocalQueueSnapshot rest;  // without its rows and completions
        ModelJobList active;
        ModelJobList library;
        std::vector<LocalTransferCompletion> completions;
        // The ids of the downloads that ended on their own since the last
        // picture, of which the status line tells.
        std::vector<std::string> settled;
    };
    struct Restored {
        std::optional<EngineError> error;
        Picture picture;
    };
    // Off the GUI thread: splits `snapshot` into the lists, keeping `active`
    // and `library` where their rows did not change, and records its
    // completions in `knownCompletions`. The first picture (the restored
    // library) has no news.
    static Picture pictureOf(LocalQueueSnapshot snapshot, const ModelJobList& active, const ModelJobList& library,
                             std::map<std::string, std::string>& knownCompletions, bool firstPicture = false);
    void takeRefreshPicture();
    void applyRefresh(Picture picture, std::function<void()> done);
    // Puts the news of the untold downloads in the status line, unless a
    // command's sentence is still to be shown first.
    void tellNews();
    // A command has just said that it started the download `jobId`: should
    // that download have ended already, its news follows the sentence.
    void newsFollows(const std::string& jobId);
    void settleCompletion(const LocalTransferCompletion& completion);
    void reveal(const std::filesystem::path& file);
    void openOrRevealMedia(const std::filesystem::path& file);
    void performFileRecheck(std::function<FileRecheckSummary(std::stop_token)> operation, std::function<void()> done);
    void log(LogLevel level, std::string event, std::string message);

    // Job control commands.
    enum class RowAction { cancel, pause, resume };
    void runRowActions(RowAction action, const std::vector<std::string>& jobIds, std::function<void()> done);
    using HeldCall = std::function<std::optional<EngineError>(JobQueue&)>;
    void runHeldAction(const std::string& jobId, std::set<std::string> AppModelState::*mark, HeldCall call,
                       std::string success, CommandResult done);
    std::vector<std::string> movableIds(bool saved) const;
    bool canMoveIn(bool saved, const std::string& jobId, bool up) const;
    void moveOneStep(bool saved, const std::string& jobId, bool up, std::function<void()> done);

    // Browser commands: the field and status go in, what they changed comes
    // back into state_ (announced only when something changed).
    void withBrowserCommands(const std::function<void(BrowserExtensionCommands&)>& command);

    // Subscription commands.
    // Shows `picture` unless a picture read later is shown already.
    void adoptSubscriptions(const SubscriptionReads::Picture& picture);
    // A timed poll of the manager ended: its changes reach the lists.
    void adoptTimedPoll();
    void announce() { emit changed(); }
    // Update commands (app_model_updates.cpp).
    const UpdateKeyTable& updateKeys() const;
    std::optional<std::string> updateTeam() const;
    std::shared_ptr<HTTPClient> updateClient() const;

    AppServices& services_;
    AppModelOptions options_;
    std::shared_ptr<const WallClock> clock_;
    AppModelState state_;
    std::shared_ptr<AppDesktop> desktop_;
    HostInstallLayout hostLayout_;

    // Declared before what runs on it, so it is destroyed after them.
    std::shared_ptr<TimerScheduler> scheduler_;
    std::shared_ptr<Diagnostics> diagnostics_;
    std::shared_ptr<HTTPClient> httpClient_;
    std::shared_ptr<JobQueue> queue_;
    std::shared_ptr<SubscriptionManager> subscriptionManager_;
    // Shared with the background work that reads the manager.
    std::shared_ptr<SubscriptionReads> subscriptionReads_ = std::make_shared<SubscriptionReads>();
    // Edits asked for while another runs, and whether one runs.
    std::deque<std::function<void()>> subscriptionEditsWaiting_;
    bool subscriptionEditRunning_ = false;
    std::unique_ptr<SocketServer> server_;
    std::optional<std::string> socketFolderError_;
    std::unique_ptr<ExtensionDesktop> extensionDesktop_;
    std::unique_ptr<BrowserExtensionCommands> browser_;

    // Job id to completion id of the completions already acted on (or there
    // at the start). Only the picture being taken uses it, off the GUI
    // thread, and one picture is taken at a time.
    std::shared_ptr<std::map<std::string, std::string>> knownCompletions_ =
        std::make_shared<std::map<std::string, std::string>>();
    // The restore's picture is the first; until it shows, refreshes wait.
    bool restoredPictureShown_ = false;
    std::optional<std::string> inspectedLibraryGeneration_;
    std::uint64_t refreshRevision_ = 0;
    // Whether a picture is being taken, and who waits for the next one.
    bool takingRefreshPicture_ = false;
    std::vector<std::function<void()>> refreshWaiters_;
    bool refreshAsked_ = false;
    // The status line as the last picture left it: a sentence set since
    // (a command's answer) is newer than the news of that picture's
    // successor and is shown with it before the news.
    std::string statusAtLastPicture_;
    // Downloads that ended while such a sentence was still to be shown, of
    // which the status line tells after it.
    std::unordered_set<std::string> untoldNews_;
    QTimer chromeTimer_;
    bool chromeCheckRunning_ = false;
    std::shared_ptr<QualityCheck> qualityCheck_;
    // Links handed over while a submission ran, oldest first.
    struct WaitingHandOver {
        std::string text;
        PastedLinkChoices choices;
        std::function<void(SubmissionOutcome)> done;
    };
    std::deque<WaitingHandOver> waitingHandOvers_;
    std::uint64_t qualityCheckCounter_ = 0;

    // Settings, proxy and logs: at most one hand-over of the settings to
    // the queue runs; what is applied meanwhile is owed and handed over
    // after it.
    struct SettingsSync {
        bool running = false;
        bool owedFolder = false;
        bool owedPreferences = false;
        std::vector<std::function<void()>> waiters;
    };
    void syncSettings(bool withFolder, std::function<void()> done);
    void runSettingsSync();
    bool saveSettings();
    SettingsSync settingsSync_;
    bool exportingLogs_ = false;

    std::unique_ptr<FolderStatusCache> folderStatus_;

    std::shared_ptr<CallbackRelay> relay_;
    std::stop_source stop_;
    QThreadPool pool_;
};

}  // namespace tavro
