#pragma once
// The dimmed layer a sheet stands on. It covers the whole window beneath the
// sheet, so the sheet reads as one surface above it even where no window
// manager draws a shadow or a frame (a bare X session, a virtual display).
// It follows the window's size, lets every input through (the sheet's
// modality already keeps the window from taking it) and is gone with the
// sheet.

#include <QPointer>
#include <QWidget>

namespace tavro {

class SheetBackdrop final : public QWidget {
public:
    // Lays itself over `window`, a top-level widget, and stays until
    // destroyed.
    explicit SheetBackdrop(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> window_;
};

}  // namespace tavro
