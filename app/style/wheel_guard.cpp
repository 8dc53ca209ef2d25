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
    // Handed to the control's parent, the wheel travels up to the scroll
    // area as it does over a label.
    QWidget* parent = control->parentWidget();
    if (parent != nullptr) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPointF position = control->mapTo(parent, wheel->position());
        QWheelEvent passed(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                           wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
        QCoreApplication::sendEvent(parent, &passed);
    }
    return true;
}

}  // namespace tavro
