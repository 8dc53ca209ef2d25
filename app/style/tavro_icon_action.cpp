#include "app/style/tavro_icon_action.h"

#include <QEvent>

#include "app/style/symbol_icons.h"
#include "app/style/tavro_visual_style.h"

namespace tavro {

TavroIconAction::TavroIconAction(QString title, QString systemImage, bool prominent, std::function<void()> action,
                                 QWidget* parent)
    : QPushButton(parent),
      title_(std::move(title)),
      systemImage_(std::move(systemImage)),
      prominent_(prominent),
      action_(std::move(action)) {
    setText(title_);
    setIcon(symbolIcon(systemImage_));
    setToolTip(title_);
    setAccessibleName(title_);
    connect(this, &QPushButton::clicked, this, [this] {
        if (action_) action_();
    });
    applyTint();
}

void TavroIconAction::setProminent(bool prominent) {
    if (prominent == prominent_) return;
    prominent_ = prominent;
    applyTint();
}

QColor TavroIconAction::tint() const {
    return prominent_ ? TavroVisualStyle::primaryAction() : TavroVisualStyle::accent(palette());
}

void TavroIconAction::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The accent depends on the appearance, which the inherited window
    // colour tells; a palette from above (light to dark) re-tints.
    if (event->type() == QEvent::PaletteChange) applyTint();
}

void TavroIconAction::applyTint() {
    // Only the button's own roles are set; the window colour stays inherited
    // so the appearance can still be read from it.
    QPalette own;
    // Disabled buttons keep the desktop's disabled look.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        if (prominent_) {
            own.setColor(group, QPalette::Button, TavroVisualStyle::primaryAction());
            own.setColor(group, QPalette::ButtonText, Qt::white);
        } else {
            own.setColor(group, QPalette::ButtonText, TavroVisualStyle::accent(palette()));
        }
    }
    if (appliedProminent_ == prominent_ && palette().color(QPalette::Active, QPalette::ButtonText) ==
                                            own.color(QPalette::Active, QPalette::ButtonText)) {
        return;  // already tinted; also ends the change event our own setPalette sends
    }
    appliedProminent_ = prominent_;
    setPalette(own);
}

}  // namespace tavro
