#include "app/window/lazy_item_area.h"

#include <QResizeEvent>
#include <QScrollBar>

namespace tavro {

LazyItemArea::LazyItemArea(QWidget* parent) : QScrollArea(parent), canvas_(new QWidget) {
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    canvas_->setObjectName(QStringLiteral("lazy-canvas"));
    setWidget(canvas_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { realize(); });
}

int LazyItemArea::viewportWidth() const { return viewport()->width(); }

void LazyItemArea::setItems(std::vector<LazyItem> items, int contentHeight) {
    for (QWidget* widget : std::as_const(made_)) {
        widget->hide();
        widget->deleteLater();
    }
    made_.clear();
    items_ = std::move(items);
    canvas_->resize(viewport()->width(), std::max(contentHeight, 0));
    realize();
}

void LazyItemArea::ensureItemVisible(const QString& key) {
    for (const LazyItem& item : items_) {
        if (item.key != key) continue;
        ensureVisible(item.rect.center().x(), item.rect.center().y(), 0, item.rect.height() / 2 + 1);
        realize();
        return;
    }
}

void LazyItemArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const int width = viewport()->width();
    if (width != lastWidth_) {
        lastWidth_ = width;
        canvas_->resize(width, canvas_->height());
        emit widthChanged(width);
    }
    realize();
}

void LazyItemArea::realize() {
    const int top = verticalScrollBar()->value();
    const int screen = std::max(viewport()->height(), 1);
    const QRect wanted(0, top - screen, std::max(canvas_->width(), 1), 3 * screen);
    QHash<QString, QWidget*> kept;
    for (const LazyItem& item : items_) {
        if (!item.rect.intersects(wanted)) continue;
        QWidget* widget = made_.take(item.key);
        if (!widget) {
            widget = item.make(canvas_);
            if (!widget) continue;
            widget->setGeometry(item.rect);
            widget->show();
        }
        kept.insert(item.key, widget);
    }
    for (QWidget* gone : std::as_const(made_)) {
        gone->hide();
        gone->deleteLater();
    }
    made_ = std::move(kept);
}

}  // namespace tavro
