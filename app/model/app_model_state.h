#pragma once
// What the central model publishes for the views, as one value: the job
// lists, the workspace, the status lines of each area and the busy marks of
// the commands. The model alone writes it, on the GUI thread, and announces
// every change with AppModel::changed().

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bridge/browser_extension_commands.h"
#include "app/model/model_job_list.h"
#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"
#include "core/model/media_subscription.h"
#include "core/update/app_release.h"

namespace tavro {

// The tabs of the main window; the model may switch them.
enum class MainTab { downloading, saved, library, browser, settings };

// A local file shown in the player or the trim sheet; its identity is the
// path.
struct PlayingItem {
    std::string path;
    std::string title;

    bool operator==(const PlayingItem&) const = default;
};

struct AppModelState {
    // Unfinished jobs in display order, and the finished and failed ones in
    // the queue's order; each list is shared, and replaced only when its
    // rows changed.
    ModelJobList activeJobs;
    ModelJobList libraryJobs;
    DownloadWorkspace workspace = DownloadWorkspace::empty();
    std::string extensionId;
    // The one-line result of the last command (jobs, folders, logs, links).
    std::string status;
    std::string diagnostics;
    bool showFirstRun = false;
    bool showBrowserSetupSheet = false;
    BrowserSetupPresentationHost browserSetupHost = BrowserSetupPresentationHost::mainWindow;
    bool isSettingUpBrowserExtension = false;
    bool chromeExtensionLoaded = false;
    std::string chromeStatus = "Checking Chrome\u2026";
    // Where the last registration of the host went (BrowserExtensionState).
    std::string hostRegistration;
    std::optional<std::string> lastSubmissionCode;
    // The row that serves the last accepted link submission (a new row, or
    // the matching one it reused, resumed or retried).
    std::optional<std::string> lastSubmittedJobId;
    std::string extractorStatus;
    std::string appUpdateStatus;
    std::optional<AppRelease> availableAppUpdate;
    bool isCheckingAppUpdate = false;
    bool isInstallingAppUpdate = false;
    std::optional<PlayingItem> playing;
    std::optional<PlayingItem> trimming;
    std::optional<JobSummary> inspecting;
    std::optional<JobSummary> scheduling;
    std::string proxyPasswordInput;
    std::string proxyStatus;
    bool proxyPasswordPresent = false;
    std::optional<JobSummary> inspectedJob;
    std::set<std::string> checkingJobIds;
    bool isRecheckingFiles = false;
    std::string fileRecheckFeedback;
    // True from construction until the start-up has restored the saved
    // queue; the window is disabled meanwhile.
    bool isRestoringLibrary = true;
    MainTab mainTab = MainTab::downloading;
    bool isSubmittingURL = false;
    std::set<std::string> startingJobIds;
    std::set<std::string> changingHeldJobIds;
    bool isMovingQueued = false;
    bool isMovingWaiting = false;
    std::vector<MediaSubscription> subscriptions;
    std::optional<std::int64_t> globalSubscriptionCapBytes;
    std::set<std::string> checkingSubscriptionIds;
    std::string subscriptionStatus;
    // The queue's library generation as of the last refresh.
    std::optional<std::string> libraryGeneration;
};

}  // namespace tavro
