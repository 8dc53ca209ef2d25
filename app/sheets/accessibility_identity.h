#pragma once
// How a sheet's controls are found by user-interface automation and read by
// assistive technology: the identifier ("batch-links", lower-case words
// joined by hyphens) is the widget's objectName, the spoken label its
// accessible name.

#include <QString>

class QWidget;

namespace tavro {

void setAccessibilityIdentity(QWidget& widget, const QString& identifier, const QString& label);

}  // namespace tavro
