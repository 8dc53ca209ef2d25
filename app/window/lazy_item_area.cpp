/*
 * Keeps a table of live widgets in step with the scroll position. Scrolling, resizing, new items
 * and a request to show one item all lead to realize(), which hands realizeOnce() to pass_. One
 * pass carries the widgets still wanted over to a new table, makes the ones lacking and lets go of
 * what remains in the old. The table goes by item index, so setItems() has to empty it before the
 * new rectangles are used.
 */
#include "app/window/lazy_item_area.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

#include "app/window/scrolled_away_widget.h"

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

void LazyItemArea::setItems(std::vector<QRect> rects, int contentHeight, ItemKey key, MakeItem make) {
    rects_ = std::move(rects);
    key_ = std::move(key);
    make_ = std::move(make);
    // The old widgets show what the items no longer show.
    const auto gone = std::exchange(made_, {});
    for (QWidget* widget : gone) letGoOfScrolledAwayWidget(*this, *widget);
    canvas_->resize(viewport()->width(), std::max(contentHeight, 0));
    realize();
}

QStringList LazyItemArea::keys() const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(rects_.size()));
    for (std::size_t i = 0; i < rects_.size(); ++i) names.append(key_(i));
    return names;
}

QWidget* LazyItemArea::widgetFor(const QString& key) const {
    for (auto it = made_.cbegin(); it != made_.cend(); ++it)
        if (key_(it.key()) == key) return it.value();
    return nullptr;
}

void LazyItemArea::ensureItemVisible(const QString& key) {
    for (std::size_t i = 0; i < rects_.size(); ++i) {
        if (key_(i) != key) continue;
        const QRect& rect = rects_[i];
        // The margin around the centre covers the whole item: one 100 high gets 51 above and
        // below.
        ensureVisible(rect.center().x(), rect.center().y(), 0, rect.height() / 2 + 1);
        // The scroll bar reports only a changed value, so an item that needed no scrolling is made
        // by this call.
        realize();
        return;
    }
}

void LazyItemArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const int width = viewport()->width();
    // lastWidth_ starts at -1, so the first resize always reports a width. A change of height
    // alone skips the signal but still moves the band, hence the realize() below.
    if (width != lastWidth_) {
        lastWidth_ = width;
        canvas_->resize(width, canvas_->height());
        emit widthChanged(width);
    }
    realize();
}

void LazyItemArea::realize() {
    pass_.run([this] { realizeOnce(); });
}

void LazyItemArea::realizeOnce() {
    const int top = verticalScrollBar()->value();
    const int screen = std::max(viewport()->height(), 1);
    // With a viewport 600 high scrolled to 1000, the band runs from 400 to 2199.
    const QRect wanted(0, top - screen, std::max(canvas_->width(), 1), 3 * screen);
    // The first item that reaches into the wanted band; from there on until
    // one starts below it.
    const auto first = std::partition_point(rects_.begin(), rects_.end(),
                                            [&](const QRect& rect) { return rect.bottom() < wanted.top(); });
    QHash<std::size_t, QWidget*> kept;
    for (auto it = first; it != rects_.end() && it->top() <= wanted.bottom(); ++it) {
        if (!it->intersects(wanted)) continue;
        const auto index = static_cast<std::size_t>(it - rects_.begin());
        // Taking the widget out leaves in made_ just those that fell outside the band.
        QWidget* widget = made_.take(index);
        if (!widget) {
            widget = make_ ? make_(index, canvas_) : nullptr;
            // An item without a widget is not recorded, so the next pass asks for it again.
            if (!widget) continue;
            widget->setGeometry(*it);
            widget->show();
        }
        kept.insert(index, widget);
    }
    const auto gone = std::exchange(made_, std::move(kept));
    for (QWidget* widget : gone) letGoOfScrolledAwayWidget(*this, *widget);
}

}  // namespace tavro
