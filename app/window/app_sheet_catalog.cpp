#include "app/window/app_sheet_catalog.h"

#include "app/model/app_model.h"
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
    scenes.setSheets(std::move(sceneSheets), std::move(windowSheets));
}

}  // namespace tavro
