/*
 * Keeps the open sheets in step with the model: each change runs sync(), which ends a sheet whose
 * item no longer matches the state and opens one for an item without a sheet. A sheet closed by
 * the user reports back through onClose, which clears the model's state.
 */
#include "app/player/media_sheet_presenter.h"

#include "app/model/app_model.h"

namespace tavro {

MediaSheetPresenter::MediaSheetPresenter(QWidget* window, AppModel& model, MediaTrimSheetOptions trimOptions)
    : QObject(window), window_(window), model_(model), trimOptions_(trimOptions) {
    connect(&model_, &AppModel::changed, this, &MediaSheetPresenter::sync);
    sync();
}

MediaSheetPresenter::~MediaSheetPresenter() {
    // The sheets are the window's children and go with it; they stop now,
    // and what their ending changes in the model comes back here no more.
    disconnect(&model_, nullptr, this, nullptr);
    if (player_) player_->done(QDialog::Rejected);
    if (trim_) trim_->dismiss();
}

void MediaSheetPresenter::sync() {
    const auto& state = model_.state();

    if (player_ && state.playing != player_->item()) {
        InAppPlayerSheet* old = player_;
        // Cleared before done(), whose onClose may change the model and re-enter sync(); the inner
        // call must not find the old sheet.
        player_ = nullptr;
        old->done(QDialog::Rejected);
        old->deleteLater();
    }
    if (state.playing && !player_) {
        const PlayingItem item = *state.playing;
        AppModel* model = &model_;
        auto onTrim = [model, item] {
            model->closePlayer();
            model->openTrimSheet(item.path, item.title);
        };
        auto onClose = [model, item] {
            // When item B has replaced A, ending A's sheet must not close B.
            if (model->state().playing == item) model->closePlayer();
        };
        player_ = new InAppPlayerSheet(window_, model_, item, onTrim, onClose);
        player_->setAttribute(Qt::WA_DeleteOnClose);
        player_->open();
    }

    if (trim_ && state.trimming != trim_->item()) {
        MediaTrimSheet* old = trim_;
        trim_ = nullptr;
        // Follows the player's order: forget the sheet, end it, then delete it later, as it may
        // still be on the call stack.
        old->dismiss();
        old->deleteLater();
    }
    if (state.trimming && !trim_) {
        const PlayingItem item = *state.trimming;
        AppModel* model = &model_;
        auto onClose = [model, item] {
            if (model->state().trimming == item) model->closeTrimSheet();
        };
        trim_ = new MediaTrimSheet(window_, model_, item, onClose, trimOptions_);
        trim_->setAttribute(Qt::WA_DeleteOnClose);
        trim_->open();
    }
}

}  // namespace tavro
