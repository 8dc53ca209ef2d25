/*
 * Fills the tables of factories and commands through which the two scenes build their dialogs and
 * act on jobs, then puts the lasting views into the main window. A sheet is built only when its
 * factory is called, with a parent and the item, job or draft to show; the factories refer to the
 * one model and copy none of its state. AppScenes::setSheets() takes the tables over, so they must
 * be complete before that call. The browser tab, footer, transfer lists and library view don't go
 * through the tables.
 */
#include "app/window/app_sheet_catalog.h"

#include <QLayout>

#include "app/browser/browser_extension_setup_sheet.h"
#include "app/browser/browser_tab.h"
#include "app/model/app_model.h"
#include "app/player/in_app_player_sheet.h"
#include "app/player/media_trim_sheet.h"
#include "app/settings/settings_view.h"
#include "app/sheets/batch_download_sheet.h"
#include "app/sheets/download_controls_sheet.h"
#include "app/sheets/download_organization_sheet.h"
#include "app/sheets/download_review_sheet.h"
#include "app/sheets/library_actions_sheet.h"
#include "app/sheets/restart_download_alert.h"
#include "app/sheets/saved_downloads_sheet.h"
#include "app/sheets/scheduled_start_sheet.h"
#include "app/sheets/subscriptions_sheet.h"
#include "app/window/app_scenes.h"
#include "app/window/job_menus.h"
#include "app/window/job_properties_sheet.h"
#include "app/window/library_view.h"
#include "app/window/main_window.h"
#include "app/window/transfer_workspace.h"
#include "app/window/workspace_footer.h"

namespace tavro {

// The stored functions keep references to `model` and to parts of the main window, so both must
// live as long as these functions can be called. On a repeated call the browser tab and the footer
// are added only where none is found, while the tables and the two list installers run again.
void installAppSheets(AppScenes& scenes, AppModel& model) {
    SceneSheets sceneSheets;
    sceneSheets.player = [&model](QWidget* parent, const PlayingItem& item, std::function<void()> onTrim,
                                  std::function<void()> onClose) -> QDialog* {
        // Both callbacks come from AppScenes::sync() and work by changing the model: clearing
        // `playing` makes the next sync close the player's slot, and onTrim then asks for the trim
        // sheet on the same item.
        return new InAppPlayerSheet(parent, model, item, std::move(onTrim), std::move(onClose));
    };
    sceneSheets.trim = [&model](QWidget* parent, const PlayingItem& item) -> QDialog* {
        return new MediaTrimSheet(parent, model, item, {});
    };
    // The settings form, in the settings window and in the main window's
    // Settings tab.
    sceneSheets.settingsView = [&model](QWidget* parent, BrowserSetupPresentationHost host) -> QWidget* {
        // `host` tells the two copies of the form apart: setSheets() passes settingsWindow for the
        // settings window's form and mainWindow for the one in the Settings tab.
        return new SettingsView(model, host, parent);
    };
    // Job and library sheets: one job's properties, its start time, and the
    // reviews of saved downloads and of library items.
    JobThumbCache& thumbnails = scenes.mainWindow().thumbnails();
    // `thumbnails` is a local reference, but the capture binds to the main window's cache itself,
    // so it stays valid after this function returns.
    sceneSheets.properties = [&model, &thumbnails](QWidget* parent, const JobSummary& job) -> QDialog* {
        return new JobPropertiesSheet(parent, model, thumbnails, job);
    };
    sceneSheets.scheduledStart = [&model](QWidget* parent, const JobSummary& job) -> QDialog* {
        return new ScheduledStartSheet(parent, model, job);
    };
    // Browser setup: the Chromium guide for whichever window asked, and the
    // main window's Browser tab.
    sceneSheets.browserSetup = [&model](QWidget* parent, BrowserSetupPresentationHost) -> QDialog* {
        // The host is ignored because the sheet is the same for both; `parent` alone decides which
        // window it belongs to.
        return new BrowserExtensionSetupSheet(model, parent);
    };
    // The search covers all descendants, so a tab already placed is found at any depth. The
    // browser content must have its layout by now, since it is used unchecked.
    if (QWidget* browser = scenes.mainWindow().browserContent(); browser && !browser->findChild<BrowserTab*>())
        browser->layout()->addWidget(new BrowserTab(model, browser));
    // settingsForm stays unset here: setSheets() derives it from settingsView, and would keep one
    // given here instead.
    MainWindowSheets windowSheets;
    windowSheets.restartAlert = [](QWidget* parent, const JobSummary& job, std::function<void()> restart) -> QDialog* {
        return restartDownloadAlert(parent, job, std::move(restart));
    };
    windowSheets.review = [&model](QWidget* parent, const DownloadReviewDraft& draft,
                                   MainWindowSheets::ReviewSubmit submit) -> QDialog* {
        return new DownloadReviewSheet(model, draft.url, draft.checkFileSize, std::move(submit), parent);
    };
    windowSheets.workspaceReview = [&model](QWidget* parent, const WorkspaceReview& request) -> QDialog* {
        // The content holds one alternative at a time and get_if gives null for the others, so the
        // order of these tests doesn't matter.
        if (const auto* batch = std::get_if<WorkspaceReview::Batch>(&request.content))
            return new BatchDownloadSheet(model, batch->batch, parent);
        if (const auto* transfers = std::get_if<WorkspaceReview::Transfers>(&request.content)) {
            if (transfers->saved) return new SavedDownloadsSheet(parent, model, transfers->scope, transfers->preselect);
            // Bulk pause, resume and cancel over the listed admitted downloads.
            return new DownloadControlsSheet(model, transfers->scope, transfers->preselect, parent);
        }
        if (const auto* library = std::get_if<WorkspaceReview::Library>(&request.content))
            return new LibraryActionsSheet(parent, model, library->jobs, library->marked);
        return nullptr;
    };
    windowSheets.subscriptions = [&model](QWidget* parent) -> QDialog* {
        return new SubscriptionsSheet(model, parent);
    };
    // Named queues, categories, assignments and a saved destination.
    windowSheets.organization = [&model](QWidget* parent, const DownloadOrganizationDraft& draft) -> QDialog* {
        return new DownloadOrganizationSheet(model, draft, parent);
    };
    MainWindowCommands commands;
    commands.cancelBatch = [&model](const std::vector<std::string>& ids, std::function<void()> done) {
        model.cancelBatch(ids, std::move(done));
    };
    commands.cancelSavedDownload = [&model](const JobSummary& job, std::function<void()> done) {
        // The generic parameter pack accepts whatever the model reports and drops it, so `done`
        // learns only that the call has ended. The check is needed because calling an empty
        // std::function throws.
        model.cancelSavedDownload(job, [done = std::move(done)](auto&&...) {
            if (done) done();
        });
    };
    commands.clearFinished = [&model](std::function<void()> done) { model.clearFinished(std::move(done)); };
    commands.clearFailed = [&model](std::function<void()> done) { model.clearFailed(std::move(done)); };
    commands.restartPaused = [&model](const JobSummary& job) { model.restartPaused(job); };
    // Takes effect at once: the settings window gets its form if it has none, and the closing sync
    // presents any sheet the model's state already asks for.
    scenes.setSheets(std::move(sceneSheets), std::move(windowSheets), std::move(commands));
    // The workspace footer under every tab, once per window.
    if (!scenes.mainWindow().footerContent()->findChild<WorkspaceFooter*>())
        new WorkspaceFooter(scenes.mainWindow());

    // The Downloads and Saved lists.
    installTransferWorkspaces(scenes.mainWindow());

    // The Library tab's view, with the same job menu as the download rows
    // and the Organize menu without queue assignment.
    MainWindow& window = scenes.mainWindow();
    LibraryViewOptions library;
    // The menus are filled when these functions are called, with the jobs passed then, not with
    // those known at installation.
    library.fillJobMenu = [&window](QMenu& menu, const JobSummary& job) { fillJobContextMenu(menu, job, window); };
    library.fillOrganizationMenu = [&window](QMenu& menu, const std::vector<JobSummary>& marked) {
        fillOrganizationMenu(menu, marked, false, window);
    };
    installLibraryView(window, std::move(library));
}

}  // namespace tavro
