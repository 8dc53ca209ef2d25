#pragma once
// The in-app player: one finished local media file played in a sheet over
// the main window. A header names the file and offers Trim / Split (only
// when the presenter gives the action), reveal in the file manager, open in
// the default program and Close; the video area; our own transport row
// (seek slider, position and length, volume, full screen); a footer with the
// file's kind, Restart (Ctrl+R) and Play or Pause (Space).
//
// Playback starts as soon as the sheet is made. Whatever ends the sheet
// (Close, Escape, Trim / Split, the presenter) pauses the player and lets go
// of the file first, so no sound outlives it. The sheet checks nothing of
// the file: the model opens it only for a readable file it plays itself.

#include <QPointer>
#include <functional>

#include "app/model/app_model_state.h"
#include "app/sheets/sheet_dialog.h"

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;
class QVideoWidget;

namespace tavro {

class AppModel;

namespace PlayerSheetMetrics {
inline constexpr int kMinimumWidth = 820;
inline constexpr int kMinimumHeight = 520;
inline constexpr int kIdealWidth = 960;
inline constexpr int kIdealHeight = 620;
inline constexpr int kVideoMinimumWidth = 720;
inline constexpr int kVideoMinimumHeight = 405;
inline constexpr int kInitialVolumePercent = 100;
}  // namespace PlayerSheetMetrics

class InAppPlayerSheet final : public SheetDialog {
    Q_OBJECT

public:
    // `onTrim` may be empty: the sheet then has no Trim / Split button.
    // `onClose` runs once when the sheet ends, however it ends.
    InAppPlayerSheet(QWidget* parent, AppModel& model, PlayingItem item, std::function<void()> onTrim,
                     std::function<void()> onClose);
    ~InAppPlayerSheet() override;

    const PlayingItem& item() const { return item_; }
    QMediaPlayer& player() { return *player_; }
    QAudioOutput& audioOutput() { return *audio_; }
    QVideoWidget& videoWidget() { return *video_; }

    // The footer pill's text: the file's extension in capitals, "Media"
    // without one.
    static QString kindText(const std::string& path);
    // "m:ss" or "h:mm:ss" of a player time in milliseconds.
    static QString positionText(qint64 milliseconds);

    void done(int result) override;

protected:
    // Space plays or pauses, Ctrl+R restarts.
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildHeader(QLayout* column);
    void buildTransport(QLayout* column);
    void buildFooter(QLayout* column);
    void togglePlayback();
    void restart();
    void trim();
    void openInDefaultApplication();
    void toggleFullScreen();
    void showTimes();
    // Pauses and lets go of the file.
    void stopPlayback();

    QPointer<AppModel> model_;
    PlayingItem item_;
    std::function<void()> onTrim_;
    std::function<void()> onClose_;
    bool ended_ = false;

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QVideoWidget* video_ = nullptr;
    QSlider* seek_ = nullptr;
    QLabel* times_ = nullptr;
    QSlider* volume_ = nullptr;
    QPushButton* fullScreen_ = nullptr;
};

}  // namespace tavro
