#include "app/window/app_sheet_catalog.h"

#include <QLayout>

#include "app/browser/browser_extension_setup_sheet.h"
#include "app/browser/browser_tab.h"
#include "app/model/app_model.h"
#include "app/player/in_app_player_sheet.h"
#include "app/player/media_trim_sheet.h"
#include "app/sheets/batch_download_sheet.h"
#include "app/sheets/download_review_sheet.h"
#include "app/window/app_scenes.h"

namespace tavro {

void installAppSheets(AppScenes& scenes, AppModel& model) {
    SceneSheets sceneSheets;
    sceneSheets.player = [&model](QWidget* parent, const PlayingItem& item, std::function<void()> onTrim,
                                  std::function<void()> onClose) -> QDialog* {
        return new InAppPlayerSheet(parent, model, item, std::move(onTrim), std::move(onClose));
    };
    sceneSheets.trim = [&model](QWidget* parent, const PlayingItem& item) -> QDialog* {
        return new MediaTrimSheet(parent, model, item, {});
    };
    // Browser setup: the Chromium guide for whichever window asked, and the
    // main window's Browser tab.
    sceneSheets.browserSetup = [&model](QWidget* parent, BrowserSetupPresentationHost) -> QDialog* {
        return new BrowserExtensionSetupSheet(model, parent);
    };
    if (QWidget* browser = scenes.mainWindow().browserContent(); browser && !browser->findChild<BrowserTab*>())
        browser->layout()->addWidget(new BrowserTab(model, browser));
    MainWindowSheets windowSheets;
    windowSheets.review = [&model](QWidget* parent, const DownloadReviewDraft& draft,
                                   MainWindowSheets::ReviewSubmit submit) -> QDialog* {
        return new DownloadReviewSheet(model, draft.url, draft.checkFileSize, std::move(submit), parent);
    };
    windowSheets.workspaceReview = [&model](QWidget* parent, const WorkspaceReview& request) -> QDialog* {
        if (const auto* batch = std::get_if<WorkspaceReview::Batch>(&request.content))
            return new BatchDownloadSheet(model, batch->batch, parent);
        return nullptr;
    };
    MainWindowCommands commands;
    commands.cancelBatch = [&model](const std::vector<std::string>& ids, std::function<void()> done) {
        model.cancelBatch(ids, std::move(done));
    };
    commands.cancelSavedDownload = [&model](const JobSummary& job, std::function<void()> done) {
        model.cancelSavedDownload(job, [done = std::move(done)](auto&&...) {
            if (done) done();
        });
    };
    commands.clearFinished = [&model](std::function<void()> done) { model.clearFinished(std::move(done)); };
    commands.clearFailed = [&model](std::function<void()> done) { model.clearFailed(std::move(done)); };
    commands.restartPaused = [&model](const JobSummary& job) { model.restartPaused(job); };
    scenes.setSheets(std::move(sceneSheets), std::move(windowSheets), std::move(commands));
}

}  // namespace tavro
