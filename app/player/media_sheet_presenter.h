#pragma once
// Shows the player and the trim sheet over a window while the model holds
// the item they are for (`playing`, `trimming`): one sheet per item, made
// when the value appears or changes and closed when it goes. A sheet that
// ends by itself (Close, Escape, Play on a clip) clears its value, unless
// the value already names another item. The player's Trim / Split clears
// `playing` and opens the trim sheet for the same file and title.

#include <QObject>
#include <QPointer>

#include "app/player/in_app_player_sheet.h"
#include "app/player/media_trim_sheet.h"

class QWidget;

namespace tavro {

class AppModel;

class MediaSheetPresenter final : public QObject {
    Q_OBJECT

public:
    // `window` is the sheets' parent; the model outlives the presenter.
    MediaSheetPresenter(QWidget* window, AppModel& model, MediaTrimSheetOptions trimOptions = {});
    ~MediaSheetPresenter() override;

    InAppPlayerSheet* playerSheet() const { return player_; }
    MediaTrimSheet* trimSheet() const { return trim_; }

private:
    void sync();

    QWidget* window_;
    AppModel& model_;
    MediaTrimSheetOptions trimOptions_;
    QPointer<InAppPlayerSheet> player_;
    QPointer<MediaTrimSheet> trim_;
};

}  // namespace tavro
