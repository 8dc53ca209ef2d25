#include "app/sheets/sheet_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include "app/style/sheet_backdrop.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

SheetDialog::SheetDialog(QWidget* parent, const QString& identifier, const QString& title) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setObjectName(identifier);
    setWindowTitle(title);
    setAccessibleName(title);
    // Sheets sit on the content background, not the window's.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    WindowFit::fitAgainAsContentGrows(*this, [this] { fitToContent(); });
}

// A sheet destroyed while shown takes its dimming with it.
SheetDialog::~SheetDialog() { delete backdrop_.data(); }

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

void SheetDialog::fitToContent() {
    const QSize before = size();
    // Some room stays around the sheet so the window beneath shows it is a
    // sheet over that window.
    WindowFit::fitToContent(*this, parentWidget());
    // The dialog placed itself over its window at its earlier size.
    if (size() != before && parentWidget() != nullptr) adjustPosition(parentWidget());
}

void SheetDialog::showEvent(QShowEvent* event) {
    if (!fitted_) {
        fitted_ = true;
        fitToContent();
    }
    QDialog::showEvent(event);
    if (!backdrop_ && parentWidget() != nullptr) backdrop_ = new SheetBackdrop(*parentWidget()->window());
}

void SheetDialog::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    delete backdrop_.data();
}

void SheetDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QPen(TavroVisualStyle::sheetFrame(palette()), SheetLimits::kFrameWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tavro
