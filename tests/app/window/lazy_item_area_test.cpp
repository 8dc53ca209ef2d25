// A lazily filled scroll area whose focused item scrolls out of view: the
// view stays where it was scrolled, the area takes the focus, and the
// widgets let go of are let go of once (the focus used to pass to the next
// item, which scrolled the view back and asked for the items again while
// they were being let go of).

#include "app/window/lazy_item_area.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

constexpr int kItems = 200;
constexpr int kItemHeight = 40;

std::vector<QRect> itemRects() {
    std::vector<QRect> rects;
    for (int i = 0; i < kItems; ++i) rects.emplace_back(0, i * kItemHeight, 200, kItemHeight);
    return rects;
}

void fill(LazyItemArea& area) {
    area.setItems(
        itemRects(), kItems * kItemHeight, [](std::size_t index) { return QString::number(index); },
        [](std::size_t index, QWidget* canvas) -> QWidget* {
            auto* button = new QPushButton(QString::number(index), canvas);
            button->setFocusPolicy(Qt::StrongFocus);
            return button;
        });
}

class LazyItemAreaTest : public ::testing::Test {
protected:
    void SetUp() override {
        area.resize(240, 400);
        fill(area);
        area.show();
        area.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
        QWidget* first = area.widgetFor(QStringLiteral("0"));
        ASSERT_NE(first, nullptr);
        first->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), first);
    }

    LazyItemArea area;
};

TEST_F(LazyItemAreaTest, AFocusedItemScrolledOutOfViewLeavesTheViewWhereItWasScrolled) {
    area.ensureItemVisible(QString::number(kItems - 1));
    EXPECT_EQ(area.verticalScrollBar()->value(), area.verticalScrollBar()->maximum());
    EXPECT_EQ(area.widgetFor(QStringLiteral("0")), nullptr);
    EXPECT_NE(area.widgetFor(QString::number(kItems - 1)), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), &area);
}

TEST_F(LazyItemAreaTest, NewItemsReplaceAFocusedWidgetWithoutMovingTheView) {
    area.verticalScrollBar()->setValue(kItemHeight / 2);
    const int scrolled = area.verticalScrollBar()->value();
    fill(area);
    EXPECT_EQ(area.verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), &area);
    ASSERT_NE(area.widgetFor(QStringLiteral("0")), nullptr);
    EXPECT_LE(area.madeCount(), 3 * (400 / kItemHeight) + 2);
}

}  // namespace
}  // namespace tavro
