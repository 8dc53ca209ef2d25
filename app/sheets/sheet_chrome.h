#pragma once
// The look the sheets share, built in one place so they cannot drift apart:
// the canvas behind a sheet, its bold title, the secondary lines under its
// controls and the prominent colours of its one default action. Each sheet
// still lays itself out; these only make the pieces.

#include <QList>

class QLabel;
class QPushButton;
class QString;
class QVBoxLayout;
class QWidget;

namespace tavro::SheetChrome {

// The sheet's window in the content canvas colour, with the accent as its
// selection colour, both following the desktop's palette.
void paintCanvas(QWidget& sheet);

// The sheet's top-level column: `inset` on every side, `spacing` between rows.
QVBoxLayout* insetColumn(QWidget& sheet, int inset, int spacing);

// The sheet's heading: the general font, bold and 1.3 times its size.
QLabel* title(const QString& text, QWidget* parent);

// A wrapped explanation in the metadata font and the secondary colour.
QLabel* note(const QString& text, QWidget* parent);

// A line of plain (never rich) text in the metadata font and the secondary
// colour, for values that come from outside.
QLabel* metadataLine(const QString& text, QWidget* parent);

// Gives the labels of one column one width: what the widest of them needs
// in its own font, never less than `narrowest`. A width fixed for another
// desktop's font cuts a longer label (or a larger font) in this one.
void fitLabelColumn(const QList<QLabel*>& labels, int narrowest);

// The sheet's main action in the primary action colour with white text.
void makeProminent(QPushButton& button);

}  // namespace tavro::SheetChrome
