/*
 * Keeps the full text apart from the shortened text that QLabel displays, and rebuilds the shown
 * one when the text, the line limit, the help text, the width or the font changes. These paths
 * meet in elide(), which also settles the elided flag and the tool tip. Text has to come in
 * through setFullText: text set on the QLabel directly is replaced at the next rebuild.
 */
#include "app/style/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

namespace tavro {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode, int maximumLines)
    : QLabel(parent), mode_(mode), maximumLines_(std::max(1, maximumLines)) {
    // Ignored lets a layout give any width, whatever the size hint asks for the full text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A name that looks like markup is shown as written.
    setTextFormat(Qt::PlainText);
    // Lines are broken here, so the label never wraps them a second time.
    setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_ && !text.isEmpty()) return;
    fullText_ = text;
    setAccessibleName(text);
    elide();
}

void ElidedLabel::setMaximumLines(int lines) {
    lines = std::max(1, lines);
    if (lines == maximumLines_) return;
    maximumLines_ = lines;
    updateGeometry();
    elide();
}

void ElidedLabel::setHelpText(const QString& help) {
    help_ = help;
    setAccessibleDescription(help);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    // Any width will do: the text shortens to fit.
    return {0, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lines = std::max<int>(1, static_cast<int>(text().count(QLatin1Char('\n'))) + 1);
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(fullText_) + margins.left() + margins.right(),
            lines * metrics.lineSpacing() + margins.top() + margins.bottom()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
    const int width = contentsRect().width();
    const QFontMetrics metrics(font());
    QString shown;
    if (width <= 0) {
        shown = fullText_;
    } else if (maximumLines_ == 1) {
        QString flat = fullText_;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        shown = metrics.elidedText(flat, mode_, width);
    } else {
        QTextLayout layout(fullText_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        for (int index = 0; index < maximumLines_; ++index) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            if (index + 1 == maximumLines_) {
                // The last line takes everything from its start on, not just its own part, so that
                // elidedText sees the overflow and puts in the ellipsis.
                QString rest = fullText_.mid(line.textStart());
                rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
                lines.append(metrics.elidedText(rest.trimmed(), Qt::ElideRight, width));
            } else {
                lines.append(fullText_.mid(line.textStart(), line.textLength()).trimmed());
            }
        }
        layout.endLayout();
        shown = lines.join(QLatin1Char('\n'));
    }
    QString whole = fullText_.simplified();
    // Whitespace is evened out on both sides, so a line break swapped for a space is no cut:
    // "One", break, "Two" shown as "One Two" does not count as elided.
    elided_ = !fullText_.isEmpty() && QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified() != whole;
    // setText can make a layout resize the label and so lead back here; skipping an equal text
    // ends that round.
    if (text() != shown) setText(shown);
    // The whole text is always a pointer's rest away; a help text of the
    // label's own follows it.
    QString tip = fullText_;
    if (!help_.isEmpty()) tip = elided_ ? fullText_ + QStringLiteral("\n\n") + help_ : help_;
    if (toolTip() != tip) setToolTip(tip);
}

}  // namespace tavro
