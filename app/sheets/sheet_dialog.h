#pragma once
// The base of every sheet: a dialog modal to its window only, so the rest of
// the application stays usable. While the sheet is busy (submitting,
// applying, saving) it cannot be dismissed: Escape, closing the window and
// reject() are refused, and the controls registered with
// disableWhileBusy() (its close or cancel button) are disabled. Work that
// ends after the sheet has finished must not touch it; isOpen() tells the
// continuations (gui_continuation.h) whether it still may.

#include <QDialog>
#include <QList>
#include <QPointer>

namespace tavro {

class SheetDialog : public QDialog {
    Q_OBJECT

public:
    // `identifier` becomes the sheet's objectName, `title` its window title
    // and accessible name.
    SheetDialog(QWidget* parent, const QString& identifier, const QString& title);

    bool isBusy() const { return busy_; }
    void setBusy(bool busy);
    // The control is disabled while the sheet is busy and enabled after.
    void disableWhileBusy(QWidget* control);

    // True until the sheet is accepted or rejected.
    bool isOpen() const { return open_; }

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

private:
    bool busy_ = false;
    bool open_ = true;
    QList<QPointer<QWidget>> busyControls_;
};

}  // namespace tavro
