#pragma once
// The colours and the one shared text font every view takes its look from.
// Views never write a colour or the metadata font as a literal; they ask
// here, with the palette they draw with, on every paint. That is what makes
// the light and dark colours follow the desktop: the palette changes, the
// next paint asks again.
//
// There is no colour-scheme query in Qt 6.4, so the appearance is read from
// the window colour of the palette: a dark window means the dark appearance.

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

namespace tavro {

enum class Appearance { light, dark };

// The appearance a palette draws in: dark when its window colour has a
// lightness below the middle of the scale, light otherwise (a palette that
// is neither plainly light nor dark draws in the light colours).
Appearance appearanceOf(const QPalette& palette);

class TavroVisualStyle {
public:
    TavroVisualStyle() = delete;

    // Colours with a light and a dark variant, chosen by appearanceOf().
    static QColor accent(const QPalette& palette);
    static QColor secondaryText(const QPalette& palette);
    static QColor warning(const QPalette& palette);
    static QColor error(const QPalette& palette);

    // Colours that are the same in both appearances.
    static QColor primaryAction();
    static QColor accentBright();
    static QColor playerBackground();

    // The desktop's own colours: the background of content areas and of the
    // window around them.
    static QColor canvas(const QPalette& palette);
    static QColor chrome(const QPalette& palette);

    // Derived colours: accent, or the foreground colour, at low opacity.
    static QColor selected(const QPalette& palette);
    static QColor border(const QPalette& palette);
    static QColor secondarySurface(const QPalette& palette);
    // Gives `widget`'s text the secondary colour of its own palette.
    static void tintSecondary(QWidget& widget);

    // The font of secondary lines: the desktop's general font at 12 points.
    static QFont metadata();
    // The small semibold font of status capsules: the general font at 10
    // points.
    static QFont caption();
};

namespace VisualStyleLimits {
// Opacities of the derived colours.
inline constexpr double kSelectedOpacity = 0.11;
inline constexpr double kBorderOpacity = 0.11;
inline constexpr double kSecondarySurfaceOpacity = 0.045;
inline constexpr double kMetadataPointSize = 12.0;
inline constexpr double kCaptionPointSize = 10.0;
}  // namespace VisualStyleLimits

}  // namespace tavro
