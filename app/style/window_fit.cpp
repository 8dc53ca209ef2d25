#include "app/style/window_fit.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

namespace tavro::WindowFit {
namespace {

// What the window's shown scroll areas hide: the most any of them scrolls
// across and down.
QSize hiddenByScrolling(const QWidget& window) {
    QSize hidden(0, 0);
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&window)) continue;
        hidden.setWidth(std::max(hidden.width(), area->horizontalScrollBar()->maximum()));
        hidden.setHeight(std::max(hidden.height(), area->verticalScrollBar()->maximum()));
    }
    return hidden;
}

// Fits its window once, as it first shows: before the window system maps
// it, so it never shows at the size it had before.
class FirstShowFit final : public QObject {
public:
    FirstShowFit(QWidget& window, const QWidget* screenOf) : QObject(&window), window_(window), screenOf_(screenOf) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            window_.removeEventFilter(this);
            fitToContent(window_, screenOf_);
            deleteLater();
        }
        return false;
    }

private:
    QWidget& window_;
    const QWidget* screenOf_;
};

}  // namespace

void fitToContent(QWidget& window, const QWidget* screenOf) {
    const QWidget* anchor = screenOf != nullptr ? screenOf->window() : &window;
    const QScreen* screen = anchor->screen();
    if (screen == nullptr) return;
    // Layouts asked for since the content last changed are done first, so
    // what the scroll areas hide is measured on the content as it is.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The room is for the whole window, the frame a window manager draws
    // around it included.
    const QSize frame = window.frameGeometry().size() - window.size();
    const QSize room = (QSizeF(screen->availableGeometry().size()) * kScreenShare).toSize() - frame;
    const QSize floor = window.minimumSize().boundedTo(room);
    QSize wanted = window.size().expandedTo(window.sizeHint()).boundedTo(room).expandedTo(floor);
    for (int pass = 0; pass < kPasses; ++pass) {
        if (wanted != window.size()) window.resize(wanted);
        if (QLayout* layout = window.layout()) layout->activate();
        const QSize hidden = hiddenByScrolling(window);
        if (hidden.width() == 0 && hidden.height() == 0) break;
        wanted = (window.size() + hidden).boundedTo(room).expandedTo(floor);
        if (wanted == window.size()) break;
    }
    const QRect free = screen->availableGeometry();
    const QRect placed = window.frameGeometry();
    if (!free.contains(placed)) {
        const int x = std::max(free.left(), std::min(placed.left(), free.right() + 1 - placed.width()));
        const int y = std::max(free.top(), std::min(placed.top(), free.bottom() + 1 - placed.height()));
        window.move(x, y);
    }
}

void fitOnFirstShow(QWidget& window, const QWidget* screenOf) { new FirstShowFit(window, screenOf); }

}  // namespace tavro::WindowFit
