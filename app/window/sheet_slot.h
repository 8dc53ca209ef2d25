#pragma once
// One place over a window where a sheet is presented while a request holds
// it. The request's identity is the key: presenting the key already shown
// keeps the sheet, a new key replaces it. A sheet the user closes reports
// its key once (so the owner clears its request, unless a newer request
// took its place meanwhile); a sheet the owner closes reports nothing.
//
// The sheet itself comes from a factory that may answer null (no sheet is
// plugged in yet): the request is then only held, and nothing is shown.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace tavro {

class SheetSlot final : public QObject {
public:
    using Dismissed = std::function<void(const QString& key)>;

    explicit SheetSlot(QWidget* window, Dismissed dismissed);
    ~SheetSlot() override;

    // Shows the factory's sheet for `key` window-modally, unless the sheet
    // of `key` is already up.
    void present(const QString& key, const std::function<QDialog*(QWidget* parent)>& factory);
    // Closes the shown sheet, if any, without reporting it.
    void close();

    // The key of the request held (shown or not), empty when none.
    const QString& key() const { return key_; }
    QDialog* sheet() const { return sheet_; }

private:
    QWidget* window_;
    Dismissed dismissed_;
    QString key_;
    QPointer<QDialog> sheet_;
};

}  // namespace tavro
