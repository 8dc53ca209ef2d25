#pragma once
// The one table from the symbol names the views use ("doc.on.doc",
// "exclamationmark.triangle", …) to icons. Each symbol names a freedesktop
// theme icon in full colour and its monochrome "-symbolic" form. Where the
// desktop names no theme (a plain X session, a virtual display, the
// offscreen platform) the fallback theme, Adwaita, answers; where neither
// has the icon, the style's own bundled pixmap stands in, so a button never
// loses its picture.
//
// Only a symbolic icon is ever tinted: it is drawn in one colour by design.
// A full-colour icon or a bundled pixmap is shown as it is, since painting
// all its pixels in one colour leaves a shapeless blob.

#include <QIcon>
#include <QPixmap>
#include <QStringView>
#include <span>

class QColor;
class QStyle;

namespace tavro {

struct SymbolIconEntry {
    const char16_t* symbol;
    const char16_t* themeName;     // the full-colour icon
    const char16_t* symbolicName;  // the monochrome one, for tints
    int fallback;                  // a QStyle::StandardPixmap
};

// The icon theme asked when the desktop's has no icon, or there is none.
inline constexpr const char* kFallbackIconTheme = "Adwaita";

// Makes the fallback theme reachable: names it as Qt's fallback theme, as
// the theme itself where the platform names none, and adds the system's
// icon folders to the search path where the platform left them out (the
// offscreen platform does). Called once, after the application exists.
void useFallbackIconTheme();

// Where a symbol's picture comes from.
enum class SymbolSource { symbolic, fullColour, bundled };
// The source tintedSymbol() draws from: the symbolic icon when a theme has
// it, else the full-colour one, else the bundled pixmap.
SymbolSource tintSource(QStringView symbol);

// Every symbol the table knows, in table order.
std::span<const SymbolIconEntry> symbolIconTable();

// The icon of a button or menu entry: the theme's full-colour icon; where
// the themes have only the symbolic one, that one in the application's
// button text colour (so it shows on a dark palette as on a light one);
// else the bundled fallback. An unknown symbol gives the style's generic
// file icon rather than nothing. `style` defaults to the application's.
QIcon symbolIcon(QStringView symbol, const QStyle* style = nullptr);
// Whether the table names the symbol.
bool isKnownSymbol(QStringView symbol);

// The symbol square, at the given side in device-independent pixels and
// device pixel ratio: its symbolic icon drawn in `colour` (a text colour, a
// tint), or, where no theme has one, its full-colour or bundled picture as
// it is.
QPixmap tintedSymbol(QStringView symbol, int side, const QColor& colour, qreal devicePixelRatio = 1.0);

}  // namespace tavro
