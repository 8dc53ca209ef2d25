/*
 * Moves the keyboard focus from a widget, or from anything inside it, to the scroll area before
 * hiding and deleting it.
 */
#include "app/window/scrolled_away_widget.h"

#include <QApplication>
#include <QScrollArea>
#include <QWidget>

namespace tavro {

void letGoOfScrolledAwayWidget(QScrollArea& area, QWidget& widget) {
    if (QWidget* focused = QApplication::focusWidget(); focused && (focused == &widget || widget.isAncestorOf(focused)))
        area.setFocus(Qt::OtherFocusReason);
    widget.hide();
    widget.deleteLater();
}

}  // namespace tavro
