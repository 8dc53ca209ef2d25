/*
 * Works out each colour from the palette passed in and each font from the application's font,
 * keeping nothing between calls, so an answer is only as current as the last time it was asked
 * for. Colours with two variants are picked through the window's lightness; the faint ones take a
 * colour and replace its alpha. Fonts other than the body go through one scaling function.
 */
#include "app/style/tavro_visual_style.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

#include "app/style/palette_tint.h"

namespace tavro {
namespace {

QColor rgb(double red, double green, double blue) { return QColor::fromRgbF(red, green, blue, 1.0); }

// The light variant comes first in every call; swapping the two still compiles and inverts the
// appearances.
QColor byAppearance(const QPalette& palette, QColor light, QColor dark) {
    return appearanceOf(palette) == Appearance::dark ? dark : light;
}

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

}  // namespace

Appearance appearanceOf(const QPalette& palette) {
    // Lightness runs from 0 to 255, so 127 is dark and 128 is light. Reading the active group
    // keeps the answer the same for a disabled or inactive widget.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                                : Appearance::light;
}

QColor TavroVisualStyle::accent(const QPalette& palette) {
    return byAppearance(palette, rgb(0.06, 0.34, 0.22), rgb(0.61, 0.87, 0.72));
}

QColor TavroVisualStyle::onAccent(const QPalette& palette) {
    return byAppearance(palette, rgb(1.0, 1.0, 1.0), rgb(0.04, 0.07, 0.05));
}

QColor TavroVisualStyle::secondaryText(const QPalette& palette) {
    return byAppearance(palette, rgb(0.24, 0.32, 0.28), rgb(0.74, 0.80, 0.77));
}

void TavroVisualStyle::tintSecondary(QWidget& widget) {
    // The function itself is handed over, not a colour, so it can be asked again with a later
    // palette.
    PaletteTint::follow(widget, {QPalette::WindowText}, &TavroVisualStyle::secondaryText);
}

QColor TavroVisualStyle::warning(const QPalette& palette) {
    return byAppearance(palette, rgb(0.48, 0.26, 0.04), rgb(1.0, 0.77, 0.48));
}

QColor TavroVisualStyle::error(const QPalette& palette) {
    return byAppearance(palette, rgb(0.68, 0.14, 0.14), rgb(0.98, 0.50, 0.48));
}

// Prominent icon actions put white text on this in both appearances, so it has to stay dark enough
// for that.
QColor TavroVisualStyle::primaryAction() { return rgb(0.07, 0.38, 0.25); }
QColor TavroVisualStyle::accentBright() { return rgb(0.28, 0.64, 0.48); }
QColor TavroVisualStyle::playerBackground() { return rgb(0.035, 0.045, 0.04); }

QColor TavroVisualStyle::canvas(const QPalette& palette) { return palette.color(QPalette::Base); }
QColor TavroVisualStyle::chrome(const QPalette& palette) { return palette.color(QPalette::Window); }

QColor TavroVisualStyle::selected(const QPalette& palette) {
    return withOpacity(accent(palette), VisualStyleLimits::kSelectedOpacity);
}

// The foreground is dark on a light window and light on a dark one, so one opacity serves both
// without a pair of variants.
QColor TavroVisualStyle::border(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::WindowText), VisualStyleLimits::kBorderOpacity);
}

QColor TavroVisualStyle::secondarySurface(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::WindowText), VisualStyleLimits::kSecondarySurfaceOpacity);
}

QColor TavroVisualStyle::sheetFrame(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::WindowText), VisualStyleLimits::kSheetFrameOpacity);
}

QColor TavroVisualStyle::backdrop(const QPalette& palette) {
    // Black is used in both appearances; the palette decides only how opaque it is.
    return withOpacity(Qt::black, appearanceOf(palette) == Appearance::dark ? VisualStyleLimits::kDarkBackdropOpacity
                                                                            : VisualStyleLimits::kLightBackdropOpacity);
}

QFont TavroVisualStyle::body() { return QGuiApplication::font(); }

QFont TavroVisualStyle::scaled(double designPoints, QFont::Weight weight) {
    QFont font = body();
    const double ratio = designPoints / VisualStyleLimits::kDesignBodyPointSize;
    // A font sized in pixels reports a point size of -1, which sends it to the other branch. With
    // a 9-point body, a caption comes to 9 * 10 / 13 = 6.9 points and is raised to 7.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(std::max(VisualStyleLimits::kMinimumPointSize, font.pointSizeF() * ratio));
    } else if (font.pixelSize() > 0) {
        // A font sized in pixels (some desktops set one) scales the same way;
        // the floor is the point floor at the usual 96 dots per inch.
        const int floor = static_cast<int>(std::lround(VisualStyleLimits::kMinimumPointSize * 96.0 / 72.0));
        // The floor is 7 * 96 / 72 = 9.33, rounded to 9; an 11-pixel body gives a caption of 8.46,
        // rounded to 8, then raised to 9.
        font.setPixelSize(std::max(floor, static_cast<int>(std::lround(font.pixelSize() * ratio))));
    }
    // Set even for the normal weight, so a bold application font does not carry over into scaled
    // text.
    font.setWeight(weight);
    return font;
}

QFont TavroVisualStyle::metadata() { return scaled(VisualStyleLimits::kMetadataPointSize); }

QFont TavroVisualStyle::caption() { return scaled(VisualStyleLimits::kCaptionPointSize); }

// The ratio is 1 here, so only the weight differs from the body unless the size floor applies.
QFont TavroVisualStyle::headline() { return scaled(VisualStyleLimits::kDesignBodyPointSize, QFont::DemiBold); }

}  // namespace tavro
