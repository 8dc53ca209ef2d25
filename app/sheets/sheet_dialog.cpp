#include "app/sheets/sheet_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace tavro {

SheetDialog::SheetDialog(QWidget* parent, const QString& identifier, const QString& title) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setObjectName(identifier);
    setWindowTitle(title);
    setAccessibleName(title);
    // Sheets sit on the content background, not the window's.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void SheetDialog::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    for (const QPointer<QWidget>& control : busyControls_) {
        if (control) control->setEnabled(!busy_);
    }
    emit busyChanged(busy_);
}

void SheetDialog::disableWhileBusy(QWidget* control) {
    busyControls_.append(control);
    control->setEnabled(!busy_);
}

void SheetDialog::reject() {
    if (busy_) {
        emit dismissRefused();
        return;
    }
    QDialog::reject();
}

void SheetDialog::done(int result) {
    if (busy_ && result == QDialog::Rejected) {
        emit dismissRefused();
        return;
    }
    open_ = false;
    QDialog::done(result);
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();
        emit dismissRefused();
        return;
    }
    QDialog::closeEvent(event);
    if (event->isAccepted()) open_ = false;
}

void SheetDialog::keyPressEvent(QKeyEvent* event) {
    if (busy_ && event->matches(QKeySequence::Cancel)) {
        // Taken here so it reaches neither reject() nor the window below.
        event->accept();
        emit dismissRefused();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tavro
