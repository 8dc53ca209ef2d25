/*
 * Plays one local file in a dark sheet: the constructor makes the player and its audio output,
 * builds header, video, transport and footer from top to bottom, connects the player's reports and
 * then starts playback. The player holds the position; showTimes() copies it to the slider and the
 * label, while the slider's user-driven signals carry a seek back, so the two do not chase each
 * other. Trimming, closing, hiding and destruction all lead to stopPlayback(), which may run
 * several times for one sheet. done() also tells the presenter of the end, once, guarded by
 * ended_.
 */
#include "app/player/in_app_player_sheet.h"

#include <QAudioOutput>
#include <QBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVideoWidget>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "app/model/app_model.h"
#include "app/style/elided_label.h"
#include "app/sheets/display_text.h"
#include "app/style/symbol_icons.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_visual_style.h"
#include "core/model/display_formats.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// The player is always dark, whatever the desktop's appearance: light
// text and controls on the player's own background.
QPalette playerPalette(const QPalette& base) {
    QPalette palette = base;
    const QColor background = TavroVisualStyle::playerBackground();
    const QColor surface = background.lighter(260);
    const QColor text(0xf2, 0xf2, 0xf2);
    // Both groups get the same colours, so the sheet looks no different when its window loses
    // activation.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::Base, surface);
        palette.setColor(group, QPalette::AlternateBase, surface);
        palette.setColor(group, QPalette::Button, surface);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
        // A factor of 160 divides the brightness by 1.6: 242 becomes about 151, dimmer than the
        // text but still readable on the dark surface.
        palette.setColor(group, QPalette::PlaceholderText, text.darker(160));
    }
    // Set apart from the loop because disabled text has to differ: a factor of 200 halves the
    // brightness, from 242 to 121.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, text.darker(200));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, text.darker(200));
    return palette;
}

QPushButton* symbolButton(const QString& title, QStringView symbol, const QString& help, const QString& identifier,
                          QWidget* parent) {
    auto* button = new QPushButton(symbolIcon(symbol), title, parent);
    button->setObjectName(identifier);
    button->setToolTip(help);
    button->setAccessibleName(title);
    // Return is nobody's here; Space belongs to Play or Pause.
    button->setAutoDefault(false);
    // Reached with Tab but not by a click, so clicking a button leaves the keyboard with the seek
    // slider and Space still gets through to the sheet.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QWidget* bar(QWidget* parent, const QString& identifier) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(identifier);
    // A plain child widget paints no background of its own; without this the lighter Window colour
    // set below would not show.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, TavroVisualStyle::playerBackground().lighter(180));
    widget->setPalette(palette);
    return widget;
}

}  // namespace

InAppPlayerSheet::InAppPlayerSheet(QWidget* parent, AppModel& model, PlayingItem item, std::function<void()> onTrim,
                                   std::function<void()> onClose)
    : SheetDialog(parent, QStringLiteral("inAppPlayer"), QStringLiteral("Tavro player")),
      model_(&model),
      item_(std::move(item)),
      onTrim_(std::move(onTrim)),
      onClose_(std::move(onClose)) {
    // Comes before the builders: the volume icon is tinted, and the accent of Play or Pause
    // chosen, from palette() as they are built, and neither is worked out again after a later
    // change.
    setPalette(playerPalette(palette()));
    setBackgroundRole(QPalette::Window);
    setMinimumSize(PlayerSheetMetrics::kMinimumWidth, PlayerSheetMetrics::kMinimumHeight);
    resize(PlayerSheetMetrics::kIdealWidth, PlayerSheetMetrics::kIdealHeight);

    // Both objects must exist before buildTransport(), which connects the sliders to them and
    // calls showTimes(), and that reads the player.
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    // The audio output counts from 0 to 1, so 100 percent becomes 1.0. The volume slider starts
    // from the same constant, which keeps the two in step.
    audio_->setVolume(PlayerSheetMetrics::kInitialVolumePercent / 100.0f);
    player_->setAudioOutput(audio_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);

    video_ = new QVideoWidget(this);
    video_->setObjectName(QStringLiteral("playerVideo"));
    video_->setMinimumSize(PlayerSheetMetrics::kVideoMinimumWidth, PlayerSheetMetrics::kVideoMinimumHeight);
    video_->setAspectRatioMode(Qt::KeepAspectRatio);
    video_->setAutoFillBackground(true);
    video_->setAccessibleName(QStringLiteral("Video"));
    // The stretch of 1 gives the video whatever height is left over; the bars above and below have
    // none and keep their own.
    column->addWidget(video_, 1);
    player_->setVideoOutput(video_);

    buildTransport(column);
    buildFooter(column);

    // Connected before the source is set, so the first report of the length cannot be missed;
    // without it the seek slider would stay at its empty range.
    connect(player_, &QMediaPlayer::positionChanged, this, &InAppPlayerSheet::showTimes);
    connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        // The slider counts milliseconds in an int while the player uses 64 bits. The limit of
        // 2147483647 ms is nearly 25 days; a longer duration is cut to it instead of wrapping to a
        // negative range.
        seek_->setRange(0, static_cast<int>(std::min<qint64>(duration, std::numeric_limits<int>::max())));
        showTimes();
    });

    seek_->setFocus();
    // Plays at once, without a click.
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(item_.path)));
    player_->play();
}

// Covers a sheet deleted without going through done(). The player is a child object and is still
// alive here, since children are deleted after this body has run.
InAppPlayerSheet::~InAppPlayerSheet() { stopPlayback(); }

void InAppPlayerSheet::buildHeader(QLayout* column) {
    auto* header = bar(this, QStringLiteral("playerHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);

    auto* icon = new QLabel(header);
    icon->setPixmap(tintedSymbol(u"play.rectangle.fill", 26, TavroVisualStyle::accentBright(), devicePixelRatioF()));
    icon->setAccessibleName(QString());
    row->addWidget(icon);

    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* title = new QLabel(DisplayText::text(item_.title), header);
    title->setObjectName(QStringLiteral("playerTitle"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    names->addWidget(title);
    auto* file = new ElidedLabel(header);
    file->setObjectName(QStringLiteral("playerFileName"));
    file->setFont(TavroVisualStyle::metadata());
    file->setForegroundRole(QPalette::PlaceholderText);
    file->setFullText(QString::fromStdString(fs::path(item_.path).filename().string()));
    names->addWidget(file);
    row->addLayout(names, 1);

    // An empty function tests false, and the button is then not made at all instead of being shown
    // disabled.
    if (onTrim_) {
        auto* trimButton = symbolButton(QStringLiteral("Trim / Split\u2026"), u"scissors",
                                        QStringLiteral("Open clip trimmer and chapter splitter"),
                                        QStringLiteral("playerTrimButton"), header);
        trimButton->setAccessibleDescription(
            QStringLiteral("Opens Trim Clip and Split by Chapters for this media file"));
        connect(trimButton, &QPushButton::clicked, this, &InAppPlayerSheet::trim);
        row->addWidget(trimButton);
    }
    auto* reveal = symbolButton(QStringLiteral("Reveal in File Manager"), u"folder",
                                QStringLiteral("Reveal media file in the file manager"),
                                QStringLiteral("playerRevealButton"), header);
    // model_ is a QPointer and turns null if the model is destroyed first, so a late click does
    // nothing.
    connect(reveal, &QPushButton::clicked, this, [this] {
        // Playback goes on.
        if (model_) model_->revealInFileManager(item_.path);
    });
    row->addWidget(reveal);
    auto* open = symbolButton(QStringLiteral("Open in Default App"), u"arrow.up.forward.app",
                              QStringLiteral("Open media file in its default app"),
                              QStringLiteral("playerOpenButton"), header);
    connect(open, &QPushButton::clicked, this, &InAppPlayerSheet::openInDefaultApplication);
    row->addWidget(open);
    auto* close = new QPushButton(QStringLiteral("Close"), header);
    close->setObjectName(QStringLiteral("playerCloseButton"));
    close->setToolTip(QStringLiteral("Close player (Esc)"));
    close->setAutoDefault(false);
    close->setFocusPolicy(Qt::TabFocus);
    connect(close, &QPushButton::clicked, this, &InAppPlayerSheet::reject);
    row->addWidget(close);

    column->addWidget(header);
}

void InAppPlayerSheet::buildTransport(QLayout* column) {
    auto* transport = bar(this, QStringLiteral("playerTransport"));
    auto* row = new QHBoxLayout(transport);
    row->setContentsMargins(14, 6, 14, 6);

    seek_ = new QSlider(Qt::Horizontal, transport);
    seek_->setObjectName(QStringLiteral("playerSeek"));
    seek_->setAccessibleName(QStringLiteral("Playback position"));
    // The first to take the keyboard: the arrows step it, and Space and
    // Ctrl+R pass on to the sheet (a focused button would take Space).
    seek_->setFocusPolicy(Qt::StrongFocus);
    // Nothing can be sought until durationChanged brings a length; up to then the handle stays at
    // 0.
    seek_->setRange(0, 0);
    // Dragging seeks as it goes; a click on the groove moves by pages.
    connect(seek_, &QSlider::sliderMoved, player_, [this](int value) { player_->setPosition(value); });
    // Handles the arrow keys, page steps and groove clicks. The signal comes before value() is
    // updated, so the new place has to be read from sliderPosition(). SliderMove is left out
    // because the drag connection above has already sought.
    connect(seek_, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove) player_->setPosition(seek_->sliderPosition());
    });
    // In milliseconds: a page is ten seconds.
    seek_->setPageStep(10'000);
    row->addWidget(seek_, 1);

    times_ = new QLabel(transport);
    times_->setObjectName(QStringLiteral("playerTimes"));
    QFont digits = TavroVisualStyle::metadata();
    digits.setStyleHint(QFont::Monospace);
    times_->setFont(digits);
    row->addWidget(times_);

    auto* volumeIcon = new QLabel(transport);
    volumeIcon->setPixmap(tintedSymbol(u"music.note", 14, palette().color(QPalette::WindowText), devicePixelRatioF()));
    row->addWidget(volumeIcon);
    volume_ = new QSlider(Qt::Horizontal, transport);
    volume_->setObjectName(QStringLiteral("playerVolume"));
    volume_->setAccessibleName(QStringLiteral("Volume"));
    // The mouse alone sets the volume, so the arrow keys stay with the seek slider.
    volume_->setFocusPolicy(Qt::NoFocus);
    volume_->setRange(0, 100);
    // Set before the connection below, so this first value is not sent to the audio output, which
    // already has it.
    volume_->setValue(PlayerSheetMetrics::kInitialVolumePercent);
    volume_->setFixedWidth(110);
    connect(volume_, &QSlider::valueChanged, audio_, [this](int percent) { audio_->setVolume(percent / 100.0f); });
    row->addWidget(volume_);

    fullScreen_ = symbolButton(QStringLiteral("Full Screen"), u"play.rectangle.on.rectangle",
                               QStringLiteral("Show the video on the whole screen (Esc leaves)"),
                               QStringLiteral("playerFullScreenButton"), transport);
    connect(fullScreen_, &QPushButton::clicked, this, &InAppPlayerSheet::toggleFullScreen);
    row->addWidget(fullScreen_);

    column->addWidget(transport);
    // Must come last: it uses both seek_ and times_. It gives the label its text, and so its
    // width, before the player has reported anything.
    showTimes();
}

void InAppPlayerSheet::buildFooter(QLayout* column) {
    auto* footer = bar(this, QStringLiteral("playerFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 8, 14, 8);

    auto* pill = new TavroPill(kindText(item_.path), QStringLiteral("film"), &TavroVisualStyle::accent,
                               footer);
    pill->setObjectName(QStringLiteral("playerKindPill"));
    row->addWidget(pill);
    auto* local = new QLabel(QStringLiteral("Local playback"), footer);
    local->setFont(TavroVisualStyle::caption());
    local->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(local);
    row->addStretch(1);

    auto* restartButton = symbolButton(QStringLiteral("Restart"), u"backward.end.fill",
                                       QStringLiteral("Restart playback from beginning (Ctrl+R)"),
                                       QStringLiteral("playerRestartButton"), footer);
    restartButton->setAccessibleDescription(QStringLiteral("Seek to beginning and play"));
    connect(restartButton, &QPushButton::clicked, this, &InAppPlayerSheet::restart);
    row->addWidget(restartButton);

    auto* toggle = symbolButton(QStringLiteral("Play or Pause"), u"playpause.fill",
                                QStringLiteral("Play or pause (Space)"), QStringLiteral("playerPlayPauseButton"),
                                footer);
    toggle->setAccessibleDescription(QStringLiteral("Toggle playback with Space"));
    QPalette prominent = toggle->palette();
    // Asks with the sheet's dark palette, not the desktop's, so the accent is the one meant for
    // this background.
    prominent.setColor(QPalette::Button, TavroVisualStyle::accent(palette()));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    toggle->setPalette(prominent);
    connect(toggle, &QPushButton::clicked, this, &InAppPlayerSheet::togglePlayback);
    row->addWidget(toggle);

    column->addWidget(footer);
}

// Takes the last extension only: "talk.tar.gz" gives "GZ". A name ending in a bare dot has the
// extension ".", of size 1, and a name such as ".hidden" has none, so both give "Media".
QString InAppPlayerSheet::kindText(const std::string& path) {
    const std::string extension = fs::path(path).extension().string();
    if (extension.size() <= 1) return QStringLiteral("Media");
    return QString::fromStdString(extension.substr(1)).toUpper();
}

// A negative time counts as 0, and the division drops the rest of a second: 83999 ms is 83 seconds
// and reads "1:23", so the clock does not run ahead of the playback.
QString InAppPlayerSheet::positionText(qint64 milliseconds) {
    // Whole seconds, so the shared formatter's rounding changes nothing.
    const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
    return QString::fromStdString(Completeness::formatDuration(static_cast<double>(seconds)));
}

void InAppPlayerSheet::showTimes() {
    const qint64 position = player_->position();
    // While the user holds the handle it is left alone, or each report would pull it from under
    // the pointer. The position is limited to the slider's maximum before the cast, so a value too
    // large for an int never reaches it.
    if (!seek_->isSliderDown()) seek_->setValue(static_cast<int>(std::min<qint64>(position, seek_->maximum())));
    times_->setText(positionText(position) + QStringLiteral(" / ") + positionText(player_->duration()));
}

// Paused and stopped are treated alike: both lead to play().
void InAppPlayerSheet::togglePlayback() {
    // A player that is waiting to play counts as playing: it pauses.
    if (player_->playbackState() == QMediaPlayer::PlayingState)
        player_->pause();
    else
        player_->play();
}

// Calls play() as well, since seeking alone would leave a paused player paused at the start.
void InAppPlayerSheet::restart() {
    player_->setPosition(0);
    player_->play();
}

void InAppPlayerSheet::trim() {
    // Lets go of the file before the action runs, so the trim sheet opens it with this player no
    // longer holding it.
    stopPlayback();
    auto onTrim = onTrim_;
    // The presenter closes this sheet in answer; the action is a copy so it
    // outlives the sheet.
    if (onTrim) onTrim();
}

void InAppPlayerSheet::openInDefaultApplication() {
    // Pauses without dropping the source, unlike trim(): the sheet stays open and the user can go
    // on from the same place.
    player_->pause();
    if (model_) model_->openInDefaultApplication(item_.path);
}

void InAppPlayerSheet::toggleFullScreen() {
    // Asks the video widget itself instead of keeping a flag, so leaving full screen by another
    // way cannot put the button out of step.
    video_->setFullScreen(!video_->isFullScreen());
}

// Safe to repeat: one closing can come here from trim(), done(), hideEvent() and the destructor in
// turn. Pausing alone would keep the file open; the empty source is what releases it, and after
// that play() has nothing to play.
void InAppPlayerSheet::stopPlayback() {
    if (player_ == nullptr) return;
    player_->pause();
    player_->setSource(QUrl());
}

void InAppPlayerSheet::done(int result) {
    stopPlayback();
    // In full screen the video is a window of its own and would stay on the screen after the sheet
    // is gone.
    if (video_->isFullScreen()) video_->setFullScreen(false);
    SheetDialog::done(result);
    if (ended_) return;
    // Set before the callback, because that can lead back here: onClose closes the model's player,
    // the presenter's sync() then finds this sheet outdated and calls done() again. The inner call
    // stops at the check above, so onClose runs once.
    ended_ = true;
    // A local copy, so the function being run does not depend on the sheet's member while the
    // callback takes the sheet down.
    auto onClose = onClose_;
    if (onClose) onClose();
}

void InAppPlayerSheet::keyPressEvent(QKeyEvent* event) {
    // The sheet's keys, whichever of its controls has the focus, unless
    // that control used the key itself.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        togglePlayback();
        return;
    }
    if (event->key() == Qt::Key_R && event->modifiers() == Qt::ControlModifier) {
        restart();
        return;
    }
    // Everything else, Escape included, keeps the behaviour of the base sheet.
    SheetDialog::keyPressEvent(event);
}

// A spontaneous hide comes from the window system, as when the window is minimised, and playback
// goes on through it; a hide by the program ends it.
void InAppPlayerSheet::hideEvent(QHideEvent* event) {
    // However the sheet goes, the sound goes with it.
    if (!event->spontaneous()) stopPlayback();
    SheetDialog::hideEvent(event);
}

}  // namespace tavro
