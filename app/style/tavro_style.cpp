/*
 * Lets the wrapped style draw every primitive first, then strokes a rounded outline over check box
 * indicators when the option's palette is dark. The order matters, as the base drawing could
 * otherwise cover the line.
 */
#include "app/style/tavro_style.h"

#include <QPainter>
#include <QStyleOption>

#include <algorithm>

#include "app/style/tavro_visual_style.h"

namespace tavro {

TavroStyle::TavroStyle() : QProxyStyle() {}

void TavroStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const bool box = element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck;
    if (!box || option == nullptr || appearanceOf(option->palette) != Appearance::dark) return;
    QColor outline = option->palette.color(QPalette::WindowText);
    outline.setAlphaF(static_cast<float>(StyleLimits::kDarkOutlineOpacity));
    // The caller goes on using this painter, so its pen, brush and hints must come back unchanged.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(outline, 1.0));
    painter->setBrush(Qt::NoBrush);
    // The box is square and centred in the indicator's rectangle.
    const int side = std::min(option->rect.width(), option->rect.height());
    QRectF square(0, 0, side, side);
    square.moveCenter(QRectF(option->rect).center());
    // Half a pixel of inset keeps the line inside: a 16-pixel box gets a 15-pixel outline, whose
    // stroke spans 0 to 16.
    painter->drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
}

}  // namespace tavro
