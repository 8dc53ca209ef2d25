#pragma once
// The base of every sheet: a dialog modal to its window only, so the rest of
// the application stays usable. While the sheet is busy (submitting,
// applying, saving) it cannot be dismissed: Escape, closing the window and
// reject() are refused, and the controls registered with
// disableWhileBusy() (its close or cancel button) are disabled. Work that
// ends after the sheet has finished must not touch it; isOpen() tells the
// continuations (gui_continuation.h) whether it still may.
//
// A sheet reads as one surface above its window: it draws its own frame and,
// while shown, dims the window beneath (SheetBackdrop), since a window
// manager may draw neither. When first shown it grows until its content
// shows without scrolling (window_fit.h), never less than its minimum and
// never more than fits on the screen, centred over its window: a form shows
// every row and a list its rows instead of two and a half of them. While it
// shows it grows the same way each time its content grows (a status line
// that appears, rows filled in), and never shrinks.

#include <QDialog>
#include <QList>
#include <QPointer>

#include "app/style/window_fit.h"

namespace tavro {

namespace SheetLimits {
// The most of the screen's free area a sheet grows to.
inline constexpr double kScreenShare = WindowFit::kScreenShare;
inline constexpr double kFrameWidth = 1.0;
}  // namespace SheetLimits

class SheetDialog : public QDialog {
    Q_OBJECT

public:
    // `identifier` becomes the sheet's objectName, `title` its window title
    // and accessible name.
    SheetDialog(QWidget* parent, const QString& identifier, const QString& title);
    ~SheetDialog() override;

    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    // The control is disabled while the sheet is busy and enabled after.
    void disableWhileBusy(QWidget* control);

    // True until the sheet is accepted or rejected.
    bool isOpen() const { return open_; }

    // Grows the sheet until its content shows without scrolling, within the
    // screen its window is on, and centres it over its window; done on the
    // first show and whenever the shown sheet's content grows.
    void fitToContent();
    // The dimming over the window beneath, while the sheet is shown.
    QWidget* backdrop() const { return backdrop_; }

    // Refused while busy.
    void reject() override;
    void done(int result) override;

signals:
    void busyChanged(bool busy);
    // A dismissal (Escape, close, reject) was refused because the sheet is busy.
    void dismissRefused();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy_ = false;
    bool open_ = true;
    bool fitted_ = false;
    QPointer<QWidget> backdrop_;
    QList<QPointer<QWidget>> busyControls_;
};

}  // namespace tavro
