#pragma once
// A small capsule-shaped status label: a symbol and a short text in the
// tint colour, on a capsule of the same tint at low opacity.

#include <QColor>
#include <QWidget>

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

    const QString& text() const { return text_; }
    const QString& systemImage() const { return systemImage_; }
    const QColor& tint() const { return tint_; }
    void setTint(const QColor& tint);

    // The capsule's fill: the tint at the fill opacity.
    QColor fillColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString systemImage_;
    QColor tint_;
};

}  // namespace tavro
