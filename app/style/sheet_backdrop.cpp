/*
 * Stretches a child widget over a window and fills it with the backdrop colour. It filters the
 * window's events to follow its size and to rise again over children added later.
 */
#include "app/style/sheet_backdrop.h"

#include <QEvent>
#include <QPainter>

#include "app/style/tavro_visual_style.h"

namespace tavro {

SheetBackdrop::SheetBackdrop(QWidget& window) : QWidget(&window), window_(&window) {
    setObjectName(QStringLiteral("sheet-backdrop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window.rect());
    window.installEventFilter(this);
    raise();
    // Needed when the window is already visible: a child made after that stays hidden until shown.
    show();
}

bool SheetBackdrop::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) setGeometry(window_->rect());
    // Widgets the window shows later (a tab's page) must not rise above it.
    if (watched == window_ && event->type() == QEvent::ChildAdded) raise();
    return QWidget::eventFilter(watched, event);
}

void SheetBackdrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), TavroVisualStyle::backdrop(palette()));
}

}  // namespace tavro
