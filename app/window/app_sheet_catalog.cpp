#include "app/window/app_sheet_catalog.h"

#include "app/model/app_model.h"
#include "app/sheets/batch_download_sheet.h"
#include "app/sheets/download_review_sheet.h"
#include "app/window/app_scenes.h"

namespace tavro {

void installAppSheets(AppScenes& scenes, AppModel& model) {
    SceneSheets sceneSheets;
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
    scenes.setSheets(std::move(sceneSheets), std::move(windowSheets));
}

}  // namespace tavro
