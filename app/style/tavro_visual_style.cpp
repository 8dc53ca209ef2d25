#include "app/style/tavro_visual_style.h"

#include <QWidget>

#include <QFontDatabase>

namespace tavro {
namespace {

QColor rgb(double red, double green, double blue) { return QColor::fromRgbF(red, green, blue, 1.0); }

QColor byAppearance(const QPalette& palette, QColor light, QColor dark) {
    return appearanceOf(palette) == Appearance::dark ? dark : light;
}

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

}  // namespace

Appearance appearanceOf(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                                : Appearance::light;
}

QColor TavroVisualStyle::accent(const QPalette& palette) {
    return byAppearance(palette, rgb(0.06, 0.34, 0.22), rgb(0.61, 0.87, 0.72));
}

QColor TavroVisualStyle::secondaryText(const QPalette& palette) {
    return byAppearance(palette, rgb(0.24, 0.32, 0.28), rgb(0.74, 0.80, 0.77));
}

void TavroVisualStyle::tintSecondary(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, secondaryText(palette));
    widget.setPalette(palette);
}

QColor TavroVisualStyle::warning(const QPalette& palette) {
    return byAppearance(palette, rgb(0.48, 0.26, 0.04), rgb(1.0, 0.77, 0.48));
}

QColor TavroVisualStyle::error(const QPalette& palette) {
    return byAppearance(palette, rgb(0.68, 0.14, 0.14), rgb(0.98, 0.50, 0.48));
}

QColor TavroVisualStyle::primaryAction() { return rgb(0.07, 0.38, 0.25); }
QColor TavroVisualStyle::accentBright() { return rgb(0.28, 0.64, 0.48); }
QColor TavroVisualStyle::playerBackground() { return rgb(0.035, 0.045, 0.04); }

QColor TavroVisualStyle::canvas(const QPalette& palette) { return palette.color(QPalette::Base); }
QColor TavroVisualStyle::chrome(const QPalette& palette) { return palette.color(QPalette::Window); }

QColor TavroVisualStyle::selected(const QPalette& palette) {
    return withOpacity(accent(palette), VisualStyleLimits::kSelectedOpacity);
}

QColor TavroVisualStyle::border(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::WindowText), VisualStyleLimits::kBorderOpacity);
}

QColor TavroVisualStyle::secondarySurface(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::WindowText), VisualStyleLimits::kSecondarySurfaceOpacity);
}

QFont TavroVisualStyle::metadata() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(VisualStyleLimits::kMetadataPointSize);
    return font;
}

QFont TavroVisualStyle::caption() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(VisualStyleLimits::kCaptionPointSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace tavro
