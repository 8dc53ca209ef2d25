/*
 * Stores the identifier as objectName and the label as accessibleName, replacing any earlier
 * values.
 */
#include "app/sheets/accessibility_identity.h"

#include <QWidget>

namespace tavro {

void setAccessibilityIdentity(QWidget& widget, const QString& identifier, const QString& label) {
    widget.setObjectName(identifier);
    widget.setAccessibleName(label);
}

}  // namespace tavro
