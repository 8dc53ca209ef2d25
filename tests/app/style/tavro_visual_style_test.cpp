// The style kit's colours in light and dark palettes, the colours that never
// change, the derived ones, the fonts, and the symbol table's icons.

#include "app/style/tavro_visual_style.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <functional>

#include "app/style/symbol_icons.h"
#include "tests/app/style/style_palettes.h"

namespace tavro {
namespace {

using testkit::darkPalette;
using testkit::lightPalette;

void expectRgb(const QColor& colour, double red, double green, double blue, double alpha = 1.0) {
    EXPECT_NEAR(colour.redF(), red, 1e-3) << colour.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(colour.greenF(), green, 1e-3) << colour.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(colour.blueF(), blue, 1e-3) << colour.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(colour.alphaF(), alpha, 1e-3) << colour.name(QColor::HexArgb).toStdString();
}

struct DynamicCase {
    const char* name;
    std::function<QColor(const QPalette&)> colour;
    double light[3];
    double dark[3];
};

TEST(TavroVisualStyleTest, DynamicColoursFollowThePalettesAppearance) {
    const DynamicCase cases[] = {
        {"accent", TavroVisualStyle::accent, {0.06, 0.34, 0.22}, {0.61, 0.87, 0.72}},
        {"secondaryText", TavroVisualStyle::secondaryText, {0.24, 0.32, 0.28}, {0.74, 0.80, 0.77}},
        {"warning", TavroVisualStyle::warning, {0.48, 0.26, 0.04}, {1.0, 0.77, 0.48}},
        {"error", TavroVisualStyle::error, {0.68, 0.14, 0.14}, {0.98, 0.50, 0.48}},
    };
    // A window colour in the middle of the scale is neither plainly light
    // nor dark: it draws in the light colours.
    QPalette middle = lightPalette();
    middle.setColor(QPalette::Window, QColor(128, 128, 128));
    for (const DynamicCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectRgb(c.colour(lightPalette()), c.light[0], c.light[1], c.light[2]);
        expectRgb(c.colour(darkPalette()), c.dark[0], c.dark[1], c.dark[2]);
        expectRgb(c.colour(middle), c.light[0], c.light[1], c.light[2]);
    }
    EXPECT_EQ(appearanceOf(lightPalette()), Appearance::light);
    EXPECT_EQ(appearanceOf(darkPalette()), Appearance::dark);
    EXPECT_EQ(appearanceOf(middle), Appearance::light);
}

TEST(TavroVisualStyleTest, FixedColoursAreTheSameInBothAppearances) {
    expectRgb(TavroVisualStyle::primaryAction(), 0.07, 0.38, 0.25);
    expectRgb(TavroVisualStyle::accentBright(), 0.28, 0.64, 0.48);
    expectRgb(TavroVisualStyle::playerBackground(), 0.035, 0.045, 0.04);
}

TEST(TavroVisualStyleTest, DerivedColoursFollowTheirSourceAtLowOpacity) {
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        SCOPED_TRACE(appearanceOf(palette) == Appearance::dark ? "dark" : "light");
        const QColor accent = TavroVisualStyle::accent(palette);
        expectRgb(TavroVisualStyle::selected(palette), accent.redF(), accent.greenF(), accent.blueF(), 0.11);
        const QColor foreground = palette.color(QPalette::WindowText);
        expectRgb(TavroVisualStyle::border(palette), foreground.redF(), foreground.greenF(), foreground.blueF(),
                  0.11);
        expectRgb(TavroVisualStyle::secondarySurface(palette), foreground.redF(), foreground.greenF(),
                  foreground.blueF(), 0.045);
        EXPECT_EQ(TavroVisualStyle::canvas(palette), palette.color(QPalette::Base));
        EXPECT_EQ(TavroVisualStyle::chrome(palette), palette.color(QPalette::Window));
    }
    EXPECT_NE(TavroVisualStyle::selected(lightPalette()).rgb(), TavroVisualStyle::selected(darkPalette()).rgb());
}

TEST(TavroVisualStyleTest, MetadataIsTheGeneralFontAtTwelvePoints) {
    const QFont metadata = TavroVisualStyle::metadata();
    EXPECT_DOUBLE_EQ(metadata.pointSizeF(), 12.0);
    EXPECT_EQ(metadata.weight(), QFont::Normal);
    EXPECT_FALSE(metadata.italic());
    const QFont caption = TavroVisualStyle::caption();
    EXPECT_DOUBLE_EQ(caption.pointSizeF(), 10.0);
    EXPECT_EQ(caption.weight(), QFont::DemiBold);
}

TEST(SymbolIconsTest, EverySymbolHasAnIconWithOrWithoutADesktopTheme) {
    const QString theme = QIcon::themeName();
    for (const QString& name : {theme, QStringLiteral("tavro-no-such-theme")}) {
        QIcon::setThemeName(name);
        for (const SymbolIconEntry& entry : symbolIconTable()) {
            const QString symbol = QString::fromUtf16(entry.symbol);
            EXPECT_TRUE(isKnownSymbol(symbol));
            EXPECT_FALSE(symbolIcon(symbol).pixmap(16, 16).isNull()) << symbol.toStdString() << " in " << name.toStdString();
        }
    }
    QIcon::setThemeName(theme);
    EXPECT_FALSE(isKnownSymbol(u"no.such.symbol"));
    EXPECT_FALSE(symbolIcon(u"no.such.symbol").isNull());
}

TEST(SymbolIconsTest, ATintedSymbolIsDrawnInTheTintOnly) {
    const QColor red(200, 20, 20);
    const QImage image = tintedSymbol(u"exclamationmark.triangle", 16, red).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 250) continue;
            ++opaque;
            EXPECT_EQ(pixel.rgb(), red.rgb()) << x << "," << y;
        }
    }
    EXPECT_GT(opaque, 0);
}

}  // namespace
}  // namespace tavro
