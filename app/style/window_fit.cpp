#include "app/style/window_fit.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <utility>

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

// The frame a window manager draws around `window`.
QSize frameOf(const QWidget& window) { return window.frameGeometry().size() - window.size(); }

// Moves `window` back onto `free` where it reaches past it; one larger than
// `free` starts at its top left corner.
void placeWithin(QWidget& window, const QRect& free) {
    const QRect placed = window.frameGeometry();
    if (free.contains(placed)) return;
    const int x = std::max(free.left(), std::min(placed.left(), free.right() + 1 - placed.width()));
    const int y = std::max(free.top(), std::min(placed.top(), free.bottom() + 1 - placed.height()));
    window.move(x, y);
}

// Fits its window once, as it first shows: before the window system maps
// it, so it never shows at the size it had before.
class FirstShowFit final : public QObject {
public:
    FirstShowFit(QWidget& window, std::function<void()> fit) : QObject(&window), window_(window), fit_(std::move(fit)) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            window_.removeEventFilter(this);
            fit_();
            deleteLater();
        }
        return false;
    }

private:
    QWidget& window_;
    std::function<void()> fit_;
};

// What the window's content asks for, in size hints, which the window's own
// size does not change: the window's, and together those of what its shown
// scroll areas hold (a scroll area's own hint stops at a few dozen lines).
struct ContentHint {
    QSize window;
    QSize held;
};

ContentHint contentHint(const QWidget& window) {
    ContentHint hint{window.sizeHint(), QSize(0, 0)};
    for (const QScrollArea* area : window.findChildren<QScrollArea*>()) {
        if (area->widget() != nullptr && area->isVisibleTo(&window)) hint.held += area->widget()->sizeHint();
    }
    return hint;
}

bool grewBeyond(const ContentHint& now, const ContentHint& before) {
    const auto beyond = [](QSize size, QSize earlier) {
        return size.width() > earlier.width() || size.height() > earlier.height();
    };
    return beyond(now.window, before.window) || beyond(now.held, before.held);
}

// Watches where a change of the content ends up: a layout asked for in the
// window itself, or in a scroll area's viewport, which holds its content
// without a layout of its own. The check waits until the layouts asked for
// have run, and runs once for all of them.
class GrowthFit final : public QObject {
public:
    GrowthFit(QWidget& window, std::function<void()> fit) : QObject(&window), window_(window), fit_(std::move(fit)) {
        window.installEventFilter(this);
        seen_ = contentHint(window_);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            // The window's content is built by now; what it asks for as it
            // shows is what the fit at showing gives it room for.
            watchViewports();
            seen_ = contentHint(window_);
        } else if (event->type() == QEvent::LayoutRequest && !pending_ && window_.isVisible()) {
            pending_ = true;
            QMetaObject::invokeMethod(this, &GrowthFit::check, Qt::QueuedConnection);
        }
        return false;
    }

private:
    // Scroll areas added since are watched from now on; Qt keeps one filter
    // of each object, so a watched one is not watched twice.
    void watchViewports() {
        for (const QScrollArea* area : window_.findChildren<QScrollArea*>()) area->viewport()->installEventFilter(this);
    }

    void check() {
        if (!window_.isVisible()) {
            pending_ = false;
            return;
        }
        // The layouts still asked for run first, and are covered by this check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        pending_ = false;
        watchViewports();
        const ContentHint now = contentHint(window_);
        const bool grew = grewBeyond(now, seen_);
        seen_ = now;
        if (!grew) return;
        const QSize hidden = hiddenByScrolling(window_);
        if (hidden.width() > 0 || hidden.height() > 0) fit_();
    }

    QWidget& window_;
    std::function<void()> fit_;
    ContentHint seen_;
    bool pending_ = false;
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
    const QSize room = (QSizeF(screen->availableGeometry().size()) * kScreenShare).toSize() - frameOf(window);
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
    placeWithin(window, screen->availableGeometry());
}

void fitOnFirstShow(QWidget& window, const QWidget* screenOf) {
    new FirstShowFit(window, [&window, screenOf] { fitToContent(window, screenOf); });
}

void fitToScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) return;
    const QRect free = screen->availableGeometry();
    const QSize room = free.size() - frameOf(window);
    const QSize wanted = window.size().boundedTo(room).expandedTo(window.minimumSize());
    if (wanted != window.size()) window.resize(wanted);
    placeWithin(window, free);
}

void fitToScreenOnFirstShow(QWidget& window) {
    new FirstShowFit(window, [&window] { fitToScreen(window); });
}

void fitAgainAsContentGrows(QWidget& window, std::function<void()> fit) { new GrowthFit(window, std::move(fit)); }

}  // namespace tavro::WindowFit
