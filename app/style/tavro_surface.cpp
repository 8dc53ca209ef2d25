#include "app/style/tavro_surface.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/style/tavro_visual_style.h"

namespace tavro {

TavroSurface::TavroSurface(QWidget* content, QWidget* parent) : QFrame(parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    const int p = SurfaceMetrics::kPadding;
    layout->setContentsMargins(p, p, p, p);
    layout->setSpacing(0);
    layout->addWidget(content_);
    setFrameShape(QFrame::NoFrame);
}

void TavroSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the outline, so the panel is inset by half a
    // line to keep the whole line inside the widget.
    const qreal half = SurfaceMetrics::kBorderWidth / 2;
    const QRectF panel = QRectF(rect()).adjusted(half, half, -half, -half);
    QPainterPath outline;
    outline.addRoundedRect(panel, SurfaceMetrics::kCornerRadius, SurfaceMetrics::kCornerRadius);
    painter.fillPath(outline, TavroVisualStyle::chrome(palette()));
    QPen pen(TavroVisualStyle::border(palette()), SurfaceMetrics::kBorderWidth);
    pen.setMiterLimit(10);
    painter.strokePath(outline, pen);
}

}  // namespace tavro
