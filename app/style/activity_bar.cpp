/*
 * Draws a track with a short piece sliding along it, driven by a timer that runs between a show
 * and a hide event. Each tick moves the shared phase and asks for a repaint, and painting turns
 * the phase into pixels. A hidden bar keeps its phase and goes on from there when shown again.
 */
#include "app/style/activity_bar.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include "app/style/tavro_visual_style.h"

namespace tavro {

ActivityBar::ActivityBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("activity-bar"));
    setAccessibleName(QStringLiteral("Working"));
}

void ActivityBar::advance() {
    // From -0.3 the 33rd step of 0.04 gives 1.02 and wraps, so a sweep takes about 1.65 seconds at
    // 50 ms a tick.
    phase_ += ActivityBarMetrics::kStep;
    // The piece slides in from the left and out at the right.
    if (phase_ > 1.0) phase_ = -ActivityBarMetrics::kPieceShare;
    update();
}

void ActivityBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    QPainterPath outline;
    outline.addRoundedRect(track, radius, radius);
    painter.fillPath(outline, TavroVisualStyle::secondarySurface(palette()));
    painter.setPen(QPen(TavroVisualStyle::border(palette()), 1.0));
    painter.drawPath(outline);
    // Clipped, because the piece overhangs the track while the phase is below 0 or above 0.7.
    painter.setClipPath(outline);
    const qreal width = track.width() * ActivityBarMetrics::kPieceShare;
    const QRectF piece(track.left() + track.width() * phase_, track.top(), width, track.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(TavroVisualStyle::accent(palette()));
    painter.drawRoundedRect(piece, radius, radius);
}

void ActivityBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(ActivityBarMetrics::kTickMilliseconds, this);
}

void ActivityBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void ActivityBar::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId()) {
        advance();
        return;
    }
    QWidget::timerEvent(event);
}

}  // namespace tavro
