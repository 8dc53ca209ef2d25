#pragma once
// Value controls on a page that scrolls (spin boxes, combo boxes, sliders)
// take the mouse wheel only once the user has focused them. Unfocused, the
// wheel scrolls the page as it would over any text: a value that changes
// and saves itself because the pointer passed over it while the page
// scrolled is a change the user never made. A click or Tab still focuses
// the control; the wheel alone never does.

#include <QObject>

class QWidget;

namespace tavro {

class WheelGuard final : public QObject {
public:
    // Guards every value control inside `page` as it is now; the guard
    // belongs to `page`.
    static WheelGuard* install(QWidget& page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QObject* parent) : QObject(parent) {}
};

}  // namespace tavro
