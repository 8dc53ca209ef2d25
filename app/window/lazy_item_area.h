#pragma once
// A scroll area that builds only the widgets that can be seen. The owner
// lays every item out beforehand (a rectangle in the content and a factory
// for its widget); the area makes the widgets of the items that meet the
// visible part, plus a margin of one screen above and below, and lets go of
// the rest as they scroll away. A library of thousands of entries so costs
// one pass over its rectangles and a screenful of widgets.
//
// Setting new items lets go of every widget made so far: the owner calls it
// whenever what the items show has changed. Widgets are let go with
// deleteLater, so an item's own control may start the change that replaces
// it.

#include <QHash>
#include <QRect>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <vector>

namespace tavro {

struct LazyItem {
    QString key;
    QRect rect;  // in content coordinates
    std::function<QWidget*(QWidget* canvas)> make;
};

class LazyItemArea final : public QScrollArea {
    Q_OBJECT

public:
    explicit LazyItemArea(QWidget* parent = nullptr);

    void setItems(std::vector<LazyItem> items, int contentHeight);
    const std::vector<LazyItem>& items() const { return items_; }
    // The widget made for `key`, while it is in view; null otherwise.
    QWidget* widgetFor(const QString& key) const { return made_.value(key, nullptr); }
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

    QWidget* canvas_;
    std::vector<LazyItem> items_;
    QHash<QString, QWidget*> made_;
    int lastWidth_ = -1;
};

}  // namespace tavro
