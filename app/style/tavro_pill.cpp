/*
 * Draws a capsule label whose tint is held as a function of the palette rather than as a colour.
 * Both constructors and both setters end in that one function, and painting calls it with the
 * current palette, thinned for the capsule and unthinned for symbol and text. The size hint and
 * the painting measure the same font and use the same paddings, so a change to one layout needs
 * the same change in the other.
 */
#include "app/style/tavro_pill.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

namespace {

// Ignores the palette it is given, so a pill made from a plain colour keeps it when the desktop
// turns dark.
PaletteColour fixed(QColor colour) {
    return [colour](const QPalette&) { return colour; };
}

}  // namespace

TavroPill::TavroPill(QString text, QString systemImage, QColor tint, QWidget* parent)
    : TavroPill(std::move(text), std::move(systemImage), fixed(std::move(tint)), parent) {}

TavroPill::TavroPill(QString text, QString systemImage, PaletteColour tint, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), systemImage_(std::move(systemImage)), tint_(std::move(tint)) {
    setFont(TavroVisualStyle::scaled(VisualStyleLimits::kCaptionPointSize, QFont::DemiBold));
    setAccessibleName(text_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TavroPill::setTint(const QColor& tint) { setTint(fixed(tint)); }

void TavroPill::setTint(PaletteColour tint) {
    tint_ = std::move(tint);
    update();
}

QColor TavroPill::fillColour() const {
    QColor fill = tint();
    // This replaces the tint's own alpha rather than multiplying it.
    fill.setAlphaF(static_cast<float>(PillMetrics::kFillOpacity));
    return fill;
}

// With a font 16 high and a text 40 wide, the pill is 9 + 16 + 4 + 40 + 9 = 78 wide and 5 + 16 + 5
// = 26 high.
QSize TavroPill::sizeHint() const {
    const QFontMetrics metrics(font());
    const int symbolSide = metrics.height();
    const int width = PillMetrics::kHorizontalPadding + symbolSide + PillMetrics::kSymbolSpacing +
                      metrics.horizontalAdvance(text_) + PillMetrics::kHorizontalPadding;
    return {width, PillMetrics::kVerticalPadding + metrics.height() + PillMetrics::kVerticalPadding};
}

void TavroPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = rect();
    const qreal radius = capsule.height() / 2;
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    painter.fillPath(path, fillColour());

    const QFontMetrics metrics(font());
    const int side = metrics.height();
    const QRect content = rect().adjusted(PillMetrics::kHorizontalPadding, PillMetrics::kVerticalPadding,
                                          -PillMetrics::kHorizontalPadding, -PillMetrics::kVerticalPadding);
    const QColor ink = tint();
    const QPixmap symbol = tintedSymbol(systemImage_, side, ink, devicePixelRatioF());
    painter.drawPixmap(QPoint(content.left(), content.top() + (content.height() - side) / 2), symbol);
    painter.setPen(ink);
    // The left edge skips the symbol and its gap; at the hinted width of 78 that leaves 78 - 18 -
    // 20 = 40, just the text's advance.
    painter.drawText(content.adjusted(side + PillMetrics::kSymbolSpacing, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace tavro
