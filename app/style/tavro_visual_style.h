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

    // Text on the accent (a selected row in the accent highlight): white on
    // the light appearance's dark accent, near black on the dark one's light
    // accent, whatever the desktop's own content colour is.
    static QColor onAccent(const QPalette& palette);

    // Derived colours: accent, or the foreground colour, at low opacity.
    static QColor selected(const QPalette& palette);
    static QColor border(const QPalette& palette);
    static QColor secondarySurface(const QPalette& palette);
    // A sheet over its window: the line around the sheet and the dimming
    // laid over the window beneath it, drawn by the kit itself since a
    // window manager may draw no shadow or frame.
    static QColor sheetFrame(const QPalette& palette);
    static QColor backdrop(const QPalette& palette);
    // Gives `widget`'s text the secondary colour, kept through palette changes.
    static void tintSecondary(QWidget& widget);

    // Type sizes follow the application's font, which is the desktop's body
    // text: each role is a fixed ratio of it, as the design's sizes were drawn
    // against a 13-point body (metadata 12, caption 10, titles 14 to 22). A
    // desktop with 9-point text gets 8.3-point metadata, never a fixed 12
    // points that would stand larger than the content.
    static QFont body();
    // The body font at `designPoints` of the 13-point design scale, with the
    // given weight, never smaller than a readable floor.
    static QFont scaled(double designPoints, QFont::Weight weight = QFont::Normal);
    // The font of secondary lines (notes, counts, status lines): 12 of 13.
    static QFont metadata();
    // The smallest text, for captions under controls: 10 of 13.
    static QFont caption();
    // Headings of groups and sections: the body size, semibold.
    static QFont headline();
};

namespace VisualStyleLimits {
// Opacities of the derived colours.
inline constexpr double kSelectedOpacity = 0.11;
inline constexpr double kBorderOpacity = 0.11;
inline constexpr double kSecondarySurfaceOpacity = 0.045;
inline constexpr double kSheetFrameOpacity = 0.35;
// A dark window needs a deeper shade for the dimming to show.
inline constexpr double kLightBackdropOpacity = 0.3;
inline constexpr double kDarkBackdropOpacity = 0.55;
// The design's type scale, in points on a body of kDesignBodyPointSize.
inline constexpr double kDesignBodyPointSize = 13.0;
inline constexpr double kMetadataPointSize = 12.0;
inline constexpr double kCaptionPointSize = 10.0;
// No text is drawn smaller than this, whatever the body size.
inline constexpr double kMinimumPointSize = 7.0;
}  // namespace VisualStyleLimits

}  // namespace tavro
