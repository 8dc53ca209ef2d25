#pragma once
// Whether a window shows the whole of its content as it stands, across,
// down or both: no scroll bar in sight, and every shown widget inside its
// window and inside every widget around it (a scroll area's viewport among
// them), so nothing is cut at an edge or left below the fold.

#include <QAbstractScrollArea>
#include <QRect>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace tavro::testkit {

inline std::string describedWidget(const QWidget& widget) {
    std::string name = widget.metaObject()->className();
    if (!widget.objectName().isEmpty()) name += " " + widget.objectName().toStdString();
    return name;
}

// What of `window` does not show whole in the `directions` asked, one line
// each; empty when everything does.
inline std::vector<std::string> partsNotShownWhole(const QWidget& window,
                                                   Qt::Orientations directions = Qt::Horizontal | Qt::Vertical) {
    std::vector<std::string> faults;
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&window)) continue;
        for (const QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            if (!directions.testFlag(bar->orientation())) continue;
            if (bar->isVisibleTo(&window) || bar->maximum() > 0)
                faults.push_back(describedWidget(*area) + " scrolls (range " + std::to_string(bar->maximum()) + ")");
        }
    }
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isVisibleTo(&window) || widget->size().isEmpty()) continue;
        // The part of the window the widget may show in: the intersection of
        // every widget around it, across and down apart, so a widget below
        // the fold is still judged across.
        int left = 0, right = window.width() - 1, top = 0, bottom = window.height() - 1;
        for (const QWidget* around = widget->parentWidget(); around != &window && around != nullptr;
             around = around->parentWidget()) {
            const QRect box(around->mapTo(&window, QPoint(0, 0)), around->size());
            left = std::max(left, box.left());
            right = std::min(right, box.right());
            top = std::max(top, box.top());
            bottom = std::min(bottom, box.bottom());
        }
        const QRect place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        const bool cutAcross = place.left() < left || place.right() > right;
        const bool cutDown = place.top() < top || place.bottom() > bottom;
        if ((cutAcross && directions.testFlag(Qt::Horizontal)) || (cutDown && directions.testFlag(Qt::Vertical))) {
            faults.push_back(describedWidget(*widget) + " at " + std::to_string(place.x()) + "," +
                             std::to_string(place.y()) + " " + std::to_string(place.width()) + "x" +
                             std::to_string(place.height()) + " is cut");
        }
    }
    return faults;
}

}  // namespace tavro::testkit
