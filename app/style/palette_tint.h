#pragma once
// Colours a widget takes from a palette, kept true to the palette it has
// now. A colour read once from the palette and set on a widget stays when
// the desktop turns dark while Tavro runs: the widget keeps a white base
// under light text, or a dark green heading on a dark pane. Every colour the
// views derive from a palette (the kit's accent, secondary, warning and
// error colours, the canvas of a sheet) is set through here instead, as a
// rule: the rule is applied now and again after every change of the palette
// around the widget.
//
// The rule reads the palette the widget sits in (its parent's, or the
// application's for a window), not the widget's own: a role the widget set
// itself would otherwise answer with the colour of the palette before the
// change.

#include <QPalette>
#include <QString>

#include <functional>
#include <initializer_list>

class QLabel;
class QWidget;

namespace tavro {

// A colour picked from a palette, such as TavroVisualStyle::accent.
using PaletteColour = std::function<QColor(const QPalette&)>;

namespace PaletteTint {

// The palette `widget` takes its colours from: its parent's, or the
// application's for a window or a widget without a parent.
QPalette surrounding(const QWidget& widget);

// Gives `roles` of `widget`'s palette (in every colour group) the colour
// `colour` picks from the surrounding palette, now and after every palette
// change. A later call for a role replaces that role's earlier rule, so a
// colour that depends on the widget's state (an error line, a status) is set
// by calling this again when the state changes.
void follow(QWidget& widget, std::initializer_list<QPalette::ColorRole> roles, PaletteColour colour);

// Shows `symbol` (a name of the symbol table) on `label`, `side` pixels
// square, in the colour `colour` picks from the label's own palette, drawn
// again after every palette change. A later call replaces the picture.
void showSymbol(QLabel& label, const QString& symbol, int side, PaletteColour colour);

// Gives `widget` the style sheet `sheet` writes for the surrounding palette,
// written again after every palette change: a style sheet keeps the
// colours it was written with.
void followStyleSheet(QWidget& widget, std::function<QString(const QPalette&)> sheet);

}  // namespace PaletteTint
}  // namespace tavro
