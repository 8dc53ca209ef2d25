#pragma once
// A small capsule-shaped status label: a symbol and a short text in the
// tint colour, on a capsule of the same tint at low opacity. A tint taken
// from the palette (the accent) is picked again on every paint, so it
// follows the desktop from light to dark.

#include <QColor>
#include <QWidget>

#include "app/style/palette_tint.h"

namespace tavro {

namespace PillMetrics {
inline constexpr int kHorizontalPadding = 9;
inline constexpr int kVerticalPadding = 5;
inline constexpr int kSymbolSpacing = 4;
inline constexpr double kFillOpacity = 0.12;
}  // namespace PillMetrics

class TavroPill final : public QWidget {
public:
    TavroPill(QString text, QString systemImage, QColor tint, QWidget* parent = nullptr);
    TavroPill(QString text, QString systemImage, PaletteColour tint, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    const QString& systemImage() const { return systemImage_; }
    // The tint in the pill's palette as it is now.
    QColor tint() const { return tint_(palette()); }
    void setTint(const QColor& tint);
    void setTint(PaletteColour tint);

    // The capsule's fill: the tint at the fill opacity.
    QColor fillColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString systemImage_;
    PaletteColour tint_;
};

}  // namespace tavro
