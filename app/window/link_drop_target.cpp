/*
 * Draws a button that also takes drops, and hands the dropped data to the callback given at
 * construction. A drag is first judged by the formats it offers; the content is looked at only on
 * the drop, where the callback's answer decides whether the drop is accepted. The highlight flag
 * is changed through setDropTargeted and read by paintEvent. The size hints, the choice of label
 * and the painting share labelSize, so they agree on when the long label fits.
 */
#include "app/window/link_drop_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

namespace {

inline constexpr int kPaddingX = 8;
inline constexpr int kPaddingY = 5;
inline constexpr int kSymbolGap = 4;
inline constexpr qreal kCornerRadius = 5.0;
inline constexpr char16_t kSymbol[] = u"arrow.down.doc";

QString longLabel() { return QString::fromUtf16(LinkDropTargetTexts::longLabel); }
QString shortLabel() { return QString::fromUtf16(LinkDropTargetTexts::shortLabel); }

}  // namespace

LinkDropTarget::LinkDropTarget(std::function<bool(const QMimeData&)> receive, std::function<void()> focusField,
                               QWidget* parent)
    : QAbstractButton(parent), receive_(std::move(receive)) {
    setObjectName(QStringLiteral("download-link-drop"));
    setAccessibleName(longLabel());
    setAccessibleDescription(QString::fromUtf16(LinkDropTargetTexts::hint));
    setToolTip(QString::fromUtf16(LinkDropTargetTexts::help));
    setFont(TavroVisualStyle::metadata());
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The moved callback lives in the connection, not in a member; an empty one makes a click do
    // nothing.
    connect(this, &QAbstractButton::clicked, this, [focus = std::move(focusField)] {
        if (focus) focus();
    });
}

int LinkDropTarget::symbolSide() const { return QFontMetrics(font()).height(); }

// Padding is included on both sides. With a font height of 16 and a label 100 wide, the width is
// 16 + 4 + 100 + 16 = 136 and the height 16 + 10 = 26.
QSize LinkDropTarget::labelSize(const QString& label) const {
    const QFontMetrics metrics(font());
    const int width = symbolSide() + kSymbolGap + metrics.horizontalAdvance(label);
    return {width + 2 * kPaddingX, metrics.height() + 2 * kPaddingY};
}

QSize LinkDropTarget::sizeHint() const { return labelSize(longLabel()); }
QSize LinkDropTarget::minimumSizeHint() const { return labelSize(shortLabel()); }

QString LinkDropTarget::shownLabel() const {
    return width() >= labelSize(longLabel()).width() ? longLabel() : shortLabel();
}

void LinkDropTarget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    QPainterPath shape;
    // The half-pixel inset puts the 1-pixel focus outline on pixel centres, so it stays sharp and
    // inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, dropTargeted_ ? TavroVisualStyle::selected(colours)
                                          : TavroVisualStyle::secondarySurface(colours));

    const QString label = shownLabel();
    // Takes the padding off again, so that symbol and text are centred as one block however large
    // the button is.
    const QSize content = labelSize(label) - QSize(2 * kPaddingX, 2 * kPaddingY);
    const int side = symbolSide();
    const int left = (width() - content.width()) / 2;
    const int top = (height() - content.height()) / 2;
    const QColor ink = colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    painter.drawPixmap(QRect(left, top, side, side), tintedSymbol(kSymbol, side, ink, devicePixelRatioF()));
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRect(left + side + kSymbolGap, top, content.width() - side - kSymbolGap, content.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    if (hasFocus()) {
        painter.setPen(QPen(TavroVisualStyle::accent(colours), 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

// Looks at the formats only; a plain text drag passes here even when the text holds no link.
bool LinkDropTarget::offersLinks(const QMimeData* data) {
    return data != nullptr &&
           (data->hasFormat(QStringLiteral("text/uri-list")) || data->hasFormat(QStringLiteral("text/plain")) ||
            data->hasFormat(QStringLiteral("text/plain;charset=utf-8")));
}

void LinkDropTarget::dragEnterEvent(QDragEnterEvent* event) {
    if (!offersLinks(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    setDropTargeted(true);
}

void LinkDropTarget::dragMoveEvent(QDragMoveEvent* event) {
    if (!offersLinks(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
}

void LinkDropTarget::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    event->accept();
}

void LinkDropTarget::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be ended here, before the
    // callback runs.
    setDropTargeted(false);
    const QMimeData* data = event->mimeData();
    if (data != nullptr && receive_ && receive_(*data)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void LinkDropTarget::setDropTargeted(bool targeted) {
    // An unchanged flag needs no repaint.
    if (dropTargeted_ == targeted) return;
    dropTargeted_ = targeted;
    update();
}

}  // namespace tavro
