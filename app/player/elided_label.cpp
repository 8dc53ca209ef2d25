/*
 * Shortens from the stored full text, not from what is shown, at each new text and each resize, so
 * a label that grows wider gets its characters back.
 */
#include "app/player/elided_label.h"

#include <QFontMetrics>

namespace tavro {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A name that looks like markup is shown as written.
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    // Any width will do: the text shortens to fit.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const int width = contentsRect().width();
    setText(width > 0 ? fontMetrics().elidedText(fullText_, Qt::ElideMiddle, width) : fullText_);
}

}  // namespace tavro
