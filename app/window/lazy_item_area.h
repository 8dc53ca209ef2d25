#pragma once
// A scroll area that builds only the widgets that can be seen. The owner
// lays every item out beforehand (a rectangle in the content, the items in
// the order of their top edges) and says how to name and make the widget
// of an item; the area makes the widgets of the items that meet the visible
// part, plus a margin of one screen above and below, and lets go of the rest
// as they scroll away. Finding the items in view is a search among the
// rectangles, so a library of tens of thousands of entries costs its
// rectangles and a screenful of widgets.
//
// Setting new items lets go of every widget made so far: the owner calls it
// whenever what the items show has changed. Widgets are let go with
// deleteLater, so an item's own control may start the change that replaces
// it.

#include <QHash>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/window/scrolled_away_widget.h"

namespace tavro {

class LazyItemArea final : public QScrollArea {
    Q_OBJECT

public:
    // The name of item `index` (unique among the items).
    using ItemKey = std::function<QString(std::size_t index)>;
    // The widget of item `index`, a child of `canvas`; null: none.
    using MakeItem = std::function<QWidget*(std::size_t index, QWidget* canvas)>;

    explicit LazyItemArea(QWidget* parent = nullptr);

    // `rects` in content coordinates, ordered by their top edges, and
    // their bottom edges in the same order (items of one grid row share
    // both).
    void setItems(std::vector<QRect> rects, int contentHeight, ItemKey key, MakeItem make);
    std::size_t itemCount() const { return rects_.size(); }
    // The names of all items, in order.
    QStringList keys() const;
    // The widget made for `key`, while it is in view; null otherwise.
    QWidget* widgetFor(const QString& key) const;
    int madeCount() const { return static_cast<int>(made_.size()); }
    // Scrolls so that the item with `key` is in view and made.
    void ensureItemVisible(const QString& key);
    int viewportWidth() const;

signals:
    // The width the items may use changed; the owner lays them out again.
    void widthChanged(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void realize();
    void realizeOnce();

    QWidget* canvas_;
    std::vector<QRect> rects_;
    ItemKey key_;
    MakeItem make_;
    // By item index; valid until the next setItems.
    QHash<std::size_t, QWidget*> made_;
    int lastWidth_ = -1;
    RealizePass pass_;
};

}  // namespace tavro
