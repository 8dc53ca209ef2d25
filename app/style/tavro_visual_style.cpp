#include "app/style/tavro_visual_style.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

namespace {

// Keeps a widget's text in the secondary colour of the palette it has now:
// a colour fixed once would stay the light one when the desktop turns dark
// while Tavro runs.
class SecondaryTint final : public QObject {
public:
    using QObject::QObject;

    static void apply(QWidget& widget) {
        QPalette palette = widget.palette();
        const QColor colour = TavroVisualStyle::secondaryText(palette);
        // Setting it sends another palette change: equal colours end that.
        if (palette.color(QPalette::WindowText) == colour) return;
        palette.setColor(QPalette::WindowText, colour);
        widget.setPalette(palette);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) apply(*static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

void TavroVisualStyle::tintSecondary(QWidget& widget) {
    SecondaryTint::apply(widget);
    // A mark on the widget, not a child lookup: the watcher has no meta
    // object of its own for a typed search to tell it from other children.
    static constexpr const char* watched = "tavroSecondaryTint";
    if (widget.property(watched).toBool()) return;
    widget.setProperty(watched, true);
    widget.installEventFilter(new SecondaryTint(&widget));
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

QColor TavroVisualStyle::sheetFrame(const QPalette& palette) {
    return withOpacity(palette.color(QPalette::WindowText), VisualStyleLimits::kSheetFrameOpacity);
}

QColor TavroVisualStyle::backdrop(const QPalette& palette) {
    return withOpacity(Qt::black, appearanceOf(palette) == Appearance::dark ? VisualStyleLimits::kDarkBackdropOpacity
                                                                            : VisualStyleLimits::kLightBackdropOpacity);
}

QFont TavroVisualStyle::body() { return QGuiApplication::font(); }

QFont TavroVisualStyle::scaled(double designPoints, QFont::Weight weight) {
    QFont font = body();
    const double ratio = designPoints / VisualStyleLimits::kDesignBodyPointSize;
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(std::max(VisualStyleLimits::kMinimumPointSize, font.pointSizeF() * ratio));
    } else if (font.pixelSize() > 0) {
        // A font sized in pixels (some desktops set one) scales the same way;
        // the floor is the point floor at the usual 96 dots per inch.
        const int floor = static_cast<int>(std::lround(VisualStyleLimits::kMinimumPointSize * 96.0 / 72.0));
        font.setPixelSize(std::max(floor, static_cast<int>(std::lround(font.pixelSize() * ratio))));
    }
    font.setWeight(weight);
    return font;
}

QFont TavroVisualStyle::metadata() { return scaled(VisualStyleLimits::kMetadataPointSize); }

QFont TavroVisualStyle::caption() { return scaled(VisualStyleLimits::kCaptionPointSize); }

QFont TavroVisualStyle::headline() { return scaled(VisualStyleLimits::kDesignBodyPointSize, QFont::DemiBold); }

}  // namespace tavro
