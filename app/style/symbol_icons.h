#pragma once
// The one table from the symbol names the views use ("doc.on.doc",
// "exclamationmark.triangle", …) to icons. Each symbol names a freedesktop
// theme icon; where the desktop's theme has none (or there is no theme, as
// on the offscreen platform), the style's own bundled pixmap stands in, so
// a button never loses its picture.

#include <QIcon>
#include <QPixmap>
#include <QStringView>
#include <span>

class QColor;
class QStyle;

namespace tavro {

struct SymbolIconEntry {
    const char16_t* symbol;
    const char16_t* themeName;
    int fallback;  // a QStyle::StandardPixmap
};

// Every symbol the table knows, in table order.
std::span<const SymbolIconEntry> symbolIconTable();

// The theme's icon for a known symbol, else the bundled fallback. An unknown
// symbol gives the style's generic file icon rather than nothing. `style`
// defaults to the application's.
QIcon symbolIcon(QStringView symbol, const QStyle* style = nullptr);
// Whether the table names the symbol.
bool isKnownSymbol(QStringView symbol);

// The symbol drawn in one colour (a text colour, a tint), square, at the
// given side in device-independent pixels and device pixel ratio.
QPixmap tintedSymbol(QStringView symbol, int side, const QColor& colour, qreal devicePixelRatio = 1.0);

}  // namespace tavro
