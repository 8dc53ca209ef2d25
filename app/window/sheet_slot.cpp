#include "app/window/sheet_slot.h"

#include <QDialog>
#include <QWidget>

namespace tavro {

SheetSlot::SheetSlot(QWidget* window, Dismissed dismissed)
    : QObject(window), window_(window), dismissed_(std::move(dismissed)) {}

SheetSlot::~SheetSlot() {
    if (sheet_) QObject::disconnect(sheet_, nullptr, this, nullptr);
}

void SheetSlot::present(const QString& key, const std::function<QDialog*(QWidget* parent)>& factory) {
    if (key == key_) return;
    close();
    key_ = key;
    QDialog* sheet = factory ? factory(window_) : nullptr;
    if (sheet == nullptr) return;
    sheet_ = sheet;
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet, key] {
        if (sheet_ != sheet) return;
        sheet_ = nullptr;
        sheet->deleteLater();
        key_.clear();
        if (dismissed_) dismissed_(key);
    });
    sheet->open();
}

void SheetSlot::close() {
    key_.clear();
    if (!sheet_) return;
    QDialog* sheet = sheet_;
    sheet_ = nullptr;  // its finished() is ours, not the user's
    QObject::disconnect(sheet, nullptr, this, nullptr);
    // Closed as accepted: a busy sheet refuses only a rejection, and the
    // request it showed is gone either way (an accepted review closes its
    // own sheet while the sheet still waits for the answer).
    sheet->done(QDialog::Accepted);
    sheet->deleteLater();
}

}  // namespace tavro
