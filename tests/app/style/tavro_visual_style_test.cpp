// The style kit's colours in light and dark palettes, the colours that never
// change, the derived ones, colours set from a palette following its
// changes, the fonts, and the symbol table's icons.

#include "app/style/tavro_visual_style.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <functional>
#include <set>

#include "app/sheets/sheet_chrome.h"
#include "app/style/palette_tint.h"
#include "app/style/symbol_icons.h"
#include "tests/app/style/style_palettes.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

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

TEST(TavroVisualStyleTest, SecondaryTextFollowsADesktopThatTurnsDarkAfterTheLabelWasMade) {
    QWidget page;
    page.setPalette(lightPalette());
    auto* label = new QLabel(QStringLiteral("Choose quality"), &page);
    TavroVisualStyle::tintSecondary(*label);
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(),
              TavroVisualStyle::secondaryText(lightPalette()).rgb());
    page.setPalette(darkPalette());
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(),
              TavroVisualStyle::secondaryText(darkPalette()).rgb())
        << "a colour fixed once would stay dark on a dark page";
    TavroVisualStyle::tintSecondary(*label);  // a second call adds no second watcher
    page.setPalette(lightPalette());
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(),
              TavroVisualStyle::secondaryText(lightPalette()).rgb());
}

// A sheet's canvas and selection colours, its tinted text and symbols and a
// style sheet with a palette colour follow the desktop from light to dark
// and back: each is taken from the palette around the widget again, not
// from the widget's own palette, whose roles set in the light palette would
// still answer light.
TEST(PaletteTintTest, ColoursTakenFromThePaletteFollowTheDesktopBothWays) {
    const QPalette earlier = QApplication::palette();
    QApplication::setPalette(lightPalette());
    QWidget sheet;
    SheetChrome::paintCanvas(sheet);
    auto* warning = new QLabel(QStringLiteral("This queue is stopped."), &sheet);
    PaletteTint::follow(*warning, {QPalette::WindowText}, &TavroVisualStyle::warning);
    auto* symbol = new QLabel(&sheet);
    PaletteTint::showSymbol(*symbol, QStringLiteral("exclamationmark.triangle"), 16, &TavroVisualStyle::accent);
    auto* framed = new QWidget(&sheet);
    PaletteTint::followStyleSheet(*framed, [](const QPalette& around) {
        return QStringLiteral("background: %1;").arg(TavroVisualStyle::chrome(around).name());
    });
    const auto symbolColour = [&] {
        const QImage image = symbol->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y).rgb();
        return QColor(Qt::transparent).rgba();
    };

    for (const QPalette& desktop : {darkPalette(), lightPalette(), darkPalette()}) {
        QApplication::setPalette(desktop);
        // The application tells its windows in the event loop.
        QCoreApplication::processEvents();
        const QString appearance = appearanceOf(desktop) == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
        SCOPED_TRACE(appearance.toStdString());
        EXPECT_EQ(sheet.palette().color(QPalette::Window), desktop.color(QPalette::Base));
        EXPECT_EQ(sheet.palette().color(QPalette::Highlight), TavroVisualStyle::accent(desktop));
        EXPECT_EQ(warning->palette().color(QPalette::WindowText), TavroVisualStyle::warning(desktop));
        EXPECT_EQ(symbolColour(), TavroVisualStyle::accent(desktop).rgb());
        EXPECT_EQ(framed->styleSheet(),
                  QStringLiteral("background: %1;").arg(desktop.color(QPalette::Base).name()));
    }
    // A later rule for a role replaces the earlier one.
    PaletteTint::follow(*warning, {QPalette::WindowText}, &TavroVisualStyle::error);
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), TavroVisualStyle::error(darkPalette()));
    QApplication::setPalette(earlier);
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

// The desktop's body size sets every other: Linux desktops use 9 to 11
// points, where a fixed 12-point note would stand larger than the content.
TEST(TavroVisualStyleTest, SecondaryFontsAreSmallerThanTheBodyFontAtEveryDesktopSize) {
    const QFont original = QApplication::font();
    for (const double body : {9.0, 10.0, 11.0, 13.0, 16.0}) {
        QFont font = original;
        font.setPointSizeF(body);
        QApplication::setFont(font);
        const QFont metadata = TavroVisualStyle::metadata();
        const QFont caption = TavroVisualStyle::caption();
        EXPECT_LT(metadata.pointSizeF(), body) << body;
        EXPECT_LT(caption.pointSizeF(), metadata.pointSizeF()) << body;
        EXPECT_GE(caption.pointSizeF(), VisualStyleLimits::kMinimumPointSize) << body;
        EXPECT_NEAR(metadata.pointSizeF(), body * 12.0 / 13.0, 1e-6) << body;
        EXPECT_EQ(metadata.weight(), QFont::Normal);
        EXPECT_EQ(metadata.family(), original.family());
        // Titles stand above the body by the same ratios.
        EXPECT_GT(TavroVisualStyle::scaled(22.0, QFont::DemiBold).pointSizeF(), body) << body;
        EXPECT_EQ(TavroVisualStyle::headline().pointSizeF(), body);

        // A sheet's note, as the sheets build it, is smaller than the text
        // of the controls beside it.
        QWidget sheet;
        const QLabel* note = SheetChrome::note(QStringLiteral("Applies to new jobs."), &sheet);
        const QLabel* plain = new QLabel(QStringLiteral("Start"), &sheet);
        EXPECT_LT(note->font().pointSizeF(), plain->font().pointSizeF()) << body;
        EXPECT_LE(QFontMetrics(note->font()).height(), QFontMetrics(plain->font()).height()) << body;
    }
    // A desktop that sizes its font in pixels scales alike.
    QFont pixels = original;
    pixels.setPixelSize(14);
    QApplication::setFont(pixels);
    EXPECT_LT(TavroVisualStyle::metadata().pixelSize(), 14);
    QApplication::setFont(original);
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
    // The fallback theme answers where the platform names none.
    EXPECT_EQ(tintSource(u"exclamationmark.triangle"), SymbolSource::symbolic);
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

// A theme with only a full-colour picture of one symbol: it is shown as it
// is, never flattened into the tint; so is the bundled pixmap where no theme
// has the symbol at all.
TEST(SymbolIconsTest, FullColourIconsAreShownAsTheyAre) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir root(folder.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("TavroTest/16x16/mimetypes")));
    QFile index(root.filePath(QStringLiteral("TavroTest/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=TavroTest\nDirectories=16x16/mimetypes\n\n"
                "[16x16/mimetypes]\nSize=16\nType=Fixed\n");
    index.close();
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(QColor(Qt::red));
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x) picture.setPixelColor(x, y, QColor(Qt::blue));
    ASSERT_TRUE(picture.save(root.filePath(QStringLiteral("TavroTest/16x16/mimetypes/video-x-generic.png"))));

    const QStringList paths = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    QIcon::setThemeSearchPaths({folder.path()});
    QIcon::setFallbackThemeName(QString());
    QIcon::setThemeName(QStringLiteral("TavroTest"));

    EXPECT_EQ(tintSource(u"film"), SymbolSource::fullColour);
    const QImage film = tintedSymbol(u"film", 16, QColor(Qt::green)).toImage();
    EXPECT_EQ(film.pixelColor(2, 8).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(film.pixelColor(13, 8).rgb(), QColor(Qt::blue).rgb());

    EXPECT_EQ(tintSource(u"folder"), SymbolSource::bundled);
    const QImage folderPicture = tintedSymbol(u"folder", 16, QColor(Qt::green)).toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < folderPicture.height(); ++y)
        for (int x = 0; x < folderPicture.width(); ++x)
            if (folderPicture.pixelColor(x, y).alpha() > 250) colours.insert(folderPicture.pixelColor(x, y).rgb());
    EXPECT_GT(colours.size(), 1u) << "the bundled folder was flattened into one colour";

    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(fallback);
    QIcon::setThemeName(theme);
}

}  // namespace
}  // namespace tavro
