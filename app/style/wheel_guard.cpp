#include "app/style/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>

namespace tavro {

WheelGuard* WheelGuard::install(QWidget& page) {
    auto* guard = new WheelGuard(&page);
    QList<QWidget*> controls;
    for (QWidget* control : page.findChildren<QAbstractSpinBox*>()) controls.append(control);
    for (QWidget* control : page.findChildren<QComboBox*>()) controls.append(control);
    for (QWidget* control : page.findChildren<QAbstractSlider*>()) {
        // A scroll bar is the page's own way of scrolling.
        if (control->inherits("QScrollBar")) continue;
        controls.append(control);
    }
    for (QWidget* control : controls) {
        // Wheel focus would let the wheel focus it, and then change it.
        if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(guard);
    }
    return guard;
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    auto* control = qobject_cast<QWidget*>(watched);
    if (control == nullptr || control->hasFocus()) return false;
    // The wheel goes up the control's parents as Qt sends one over a
    // label, until one takes it (the scroll area's viewport). Qt itself
    // never carries a wheel event it did not receive from the window
    // system to the parents, so each ancestor is offered it in turn here.
    auto* wheel = static_cast<QWheelEvent*>(event);
    QPointF position = wheel->position();
    for (QWidget* from = control; !from->isWindow() && !from->testAttribute(Qt::WA_NoMousePropagation);) {
        QWidget* parent = from->parentWidget();
        if (parent == nullptr) break;
        position = from->mapToParent(position);
        QWheelEvent passed(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                           wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
        // Delivered accepted: a widget that does not scroll ignores it.
        passed.accept();
        QCoreApplication::sendEvent(parent, &passed);
        if (passed.isAccepted()) break;
        from = parent;
    }
    return true;
}

}  // namespace tavro
