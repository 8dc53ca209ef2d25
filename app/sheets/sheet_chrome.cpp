/*
 * Makes the pieces that sheets are put together from, as free functions that keep no state between
 * calls. The labels and the column are handed back for the caller to fill and place, while the
 * colour functions work on a widget the caller already has. A label made with a parent is deleted
 * along with it.
 */
#include "app/sheets/sheet_chrome.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/style/palette_tint.h"
#include "app/style/tavro_visual_style.h"

namespace tavro::SheetChrome {

void paintCanvas(QWidget& sheet) {
    PaletteTint::follow(sheet, {QPalette::Window}, &TavroVisualStyle::canvas);
    PaletteTint::follow(sheet, {QPalette::Highlight}, &TavroVisualStyle::accent);
    // A widget embedded in another one does not paint its Window colour by itself.
    sheet.setAutoFillBackground(true);
}

QVBoxLayout* insetColumn(QWidget& sheet, int inset, int spacing) {
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);
    return column;
}

QLabel* title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

// Measures first and fixes afterwards, so texts and fonts must be final before the call. With
// `narrowest` 80 and hints of 64 and 112, both labels become 112 wide.
void fitLabelColumn(const QList<QLabel*>& labels, int narrowest) {
    int width = narrowest;
    for (const QLabel* label : labels) width = std::max(width, label->sizeHint().width());
    for (QLabel* label : labels) label->setFixedWidth(width);
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(TavroVisualStyle::metadata());
    TavroVisualStyle::tintSecondary(*label);
    return label;
}

QLabel* metadataLine(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default and would render markup found in the text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(TavroVisualStyle::metadata());
    TavroVisualStyle::tintSecondary(*label);
    return label;
}

void makeProminent(QPushButton& button) {
    QPalette palette = button.palette();
    palette.setColor(QPalette::Button, TavroVisualStyle::primaryAction());
    palette.setColor(QPalette::ButtonText, Qt::white);
    button.setPalette(palette);
}

}  // namespace tavro::SheetChrome
