// The style kit's three components: the card container's inset and panel,
// the status capsule's size, colours and name, and the labelled icon
// button's tint, tool tip, name and action, in light and dark palettes.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "app/style/tavro_icon_action.h"
#include "app/style/tavro_pill.h"
#include "app/style/tavro_surface.h"
#include "app/style/tavro_visual_style.h"
#include "tests/app/style/style_palettes.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::darkPalette;
using testkit::lightPalette;

// What the widget paints itself, on a transparent image, without a
// background of the window or its children.
QImage paintedOnly(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this fill the alpha checks would read
    // chance values.
    image.fill(Qt::transparent);
    // The empty flags replace render's defaults, which draw the window background and the
    // children. A pixel the widget does not paint therefore keeps alpha 0.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(TavroSurfaceTest, InsetsItsContentBySixteenOnARoundedPanel) {
    auto* content = new QLabel(QStringLiteral("Card"));
    TavroSurface surface(content);
    surface.setPalette(lightPalette());
    EXPECT_EQ(surface.content(), content);
    // The inset of 16 counts on both sides, hence 32 more in each direction.
    EXPECT_EQ(surface.sizeHint(), content->sizeHint() + QSize(32, 32));

    surface.resize(300, 200);
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    // The content gets what the inset leaves: 300 - 32 = 268 wide and 200 - 32 = 168 high. It is
    // checked after the window is exposed, when the layout has been applied.
    EXPECT_EQ(content->geometry(), QRect(16, 16, 268, 168));

    const QImage image = paintedOnly(surface);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corner lies outside the rounded panel";
    // Column 8 lies inside the 16-pixel inset, and row 100 is far from the rounded corners, so
    // this pixel shows the plain panel.
    EXPECT_EQ(image.pixelColor(8, 100).rgb(), TavroVisualStyle::chrome(lightPalette()).rgb());
    // The outline is the foreground at 0.11 over the panel: a little darker
    // than the panel in the light appearance.
    EXPECT_LT(image.pixelColor(150, 0).lightness(), image.pixelColor(150, 8).lightness());
}

TEST(TavroPillTest, IsItsSymbolAndTextInsideTheCapsulesPadding) {
    const QColor red(220, 30, 30);
    TavroPill pill(QStringLiteral("Paused"), QStringLiteral("pause.circle"), red);
    EXPECT_EQ(pill.accessibleName(), QStringLiteral("Paused"));
    EXPECT_EQ(pill.font().weight(), QFont::DemiBold);

    // Measured with the pill's own font, since its DemiBold weight can give the text another width
    // than the default font.
    const QFontMetrics metrics(pill.font());
    const int side = metrics.height();
    // The symbol is a square as high as the font, followed by a gap of 4. With a height of 15 and
    // a text 40 wide, the hint is 9 + 15 + 4 + 40 + 9 = 77 by 5 + 15 + 5 = 25.
    EXPECT_EQ(pill.sizeHint(),
              QSize(9 + side + 4 + metrics.horizontalAdvance(QStringLiteral("Paused")) + 9, 5 + side + 5));
}

TEST(TavroPillTest, ARedTintShowsRedTextAndSymbolOnTheSameRedAtLowOpacity) {
    const QColor red(220, 30, 30);
    TavroPill pill(QStringLiteral("Failed"), QStringLiteral("exclamationmark.triangle"), red);
    // The areas sampled below are worked out from the same paddings, so the pill must have exactly
    // its hinted size.
    pill.resize(pill.sizeHint());
    EXPECT_EQ(pill.fillColour().rgb(), red.rgb());
    EXPECT_NEAR(pill.fillColour().alphaF(), 0.12, 1e-3);

    const QImage image = paintedOnly(pill);
    const int side = QFontMetrics(pill.font()).height();
    // The fill, between the edge and the symbol.
    const QColor fill = image.pixelColor(side / 2 + 4, 2);
    // An opacity of 0.12 is 0.12 * 255 = 30.6, about 31. At so low an alpha, premultiplied storage
    // rounds the channels coarsely, so the next check compares the hue, not exact values.
    EXPECT_NEAR(fill.alpha(), 31, 2);
    EXPECT_EQ(QColor(fill.red(), fill.green(), fill.blue()).hue(), red.hue());
    // Opaque pixels of the symbol and the text are the tint itself.
    auto opaqueIn = [&](QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Antialiased edges are partly transparent and mix with the fill, so only nearly
                // opaque pixels are compared with the tint.
                if (pixel.alpha() < 250) continue;
                ++count;
                EXPECT_NEAR(pixel.red(), red.red(), 3) << x << "," << y;
                EXPECT_NEAR(pixel.green(), red.green(), 3) << x << "," << y;
                EXPECT_NEAR(pixel.blue(), red.blue(), 3) << x << "," << y;
            }
        }
        // The count lets the caller demand more than 0; an area with nothing drawn would otherwise
        // pass without a single comparison.
        return count;
    };
    EXPECT_GT(opaqueIn(QRect(9, 5, side, side)), 0) << "symbol";
    // The text area starts after the left padding, symbol and gap, and its width stops 9 short of
    // the right edge.
    EXPECT_GT(opaqueIn(QRect(9 + side + 4, 5, image.width() - 9 - side - 4 - 9, side)), 0) << "text";

    pill.setTint(Qt::blue);
    EXPECT_EQ(pill.fillColour().rgb(), QColor(Qt::blue).rgb());
}

TEST(TavroIconActionTest, ShowsItsTitleAsToolTipAndNameAndRunsItsAction) {
    for (const bool prominent : {false, true}) {
        SCOPED_TRACE(prominent ? "prominent" : "bordered");
        // Declared before the action, whose callback holds a reference to it, so the counter
        // outlives the button.
        int runs = 0;
        TavroIconAction action(QStringLiteral("Add Link"), QStringLiteral("plus"), prominent, [&] { ++runs; });
        EXPECT_EQ(action.text(), QStringLiteral("Add Link"));
        EXPECT_EQ(action.toolTip(), QStringLiteral("Add Link"));
        EXPECT_EQ(action.accessibleName(), QStringLiteral("Add Link"));
        EXPECT_FALSE(action.icon().isNull());
        action.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&action));
        QTest::mouseClick(&action, Qt::LeftButton);
        QTest::keyClick(&action, Qt::Key_Space);
        // One run for the mouse click and one for the space key; a callback connected twice would
        // give 4.
        EXPECT_EQ(runs, 2);
    }
}

TEST(TavroIconActionTest, ABorderedActionIsTintedWithTheAccentOfItsAppearance) {
    QWidget window;
    window.setPalette(lightPalette());
    auto* action = new TavroIconAction(QStringLiteral("Retry"), QStringLiteral("arrow.clockwise"), false, {}, &window);
    EXPECT_EQ(action->tint(), TavroVisualStyle::accent(lightPalette()));
    // The two greens are close in the light palette, about 0.34 against 0.38 in the green channel,
    // so this makes sure the equality above tells the variants apart.
    EXPECT_NE(action->tint(), TavroVisualStyle::primaryAction());
    EXPECT_EQ(action->palette().color(QPalette::ButtonText), TavroVisualStyle::accent(lightPalette()));

    // The desktop turns dark: the inherited window colour changes and the
    // label follows on its own.
    window.setPalette(darkPalette());
    // Read right after setPalette with no event loop in between, so the new tint must be applied
    // while the palette change is being delivered.
    EXPECT_EQ(action->palette().color(QPalette::ButtonText), TavroVisualStyle::accent(darkPalette()));
    // Setting the label's colour must not pin the other roles: Window still has to come from the
    // parent.
    EXPECT_EQ(action->palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
}

TEST(TavroIconActionTest, AProminentActionIsFilledWithThePrimaryActionColourAndSwitchesBack) {
    QWidget window;
    window.setPalette(darkPalette());
    auto* action = new TavroIconAction(QStringLiteral("Download"), QStringLiteral("arrow.down.circle"), true, {}, &window);
    EXPECT_EQ(action->tint(), TavroVisualStyle::primaryAction());
    EXPECT_EQ(action->palette().color(QPalette::Button), TavroVisualStyle::primaryAction());
    EXPECT_EQ(action->palette().color(QPalette::ButtonText), QColor(Qt::white));

    // Going back must drop the fill set for the prominent variant, so that Button is inherited
    // from the window again and ButtonText changes from white to the accent.
    action->setProminent(false);
    EXPECT_FALSE(action->isProminent());
    EXPECT_EQ(action->palette().color(QPalette::Button), darkPalette().color(QPalette::Button))
        << "the bordered variant keeps the desktop's button colour";
    EXPECT_EQ(action->palette().color(QPalette::ButtonText), TavroVisualStyle::accent(darkPalette()));
    EXPECT_EQ(action->toolTip(), QStringLiteral("Download"));
}

}  // namespace
}  // namespace tavro
