// A sheet is modal to its window only and cannot be dismissed while busy:
// Escape, closing and reject() are refused and its close button is off.

#include "app/sheets/sheet_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "app/sheets/accessibility_identity.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

class SheetDialogTest : public ::testing::Test {
protected:
    QMainWindow window;
    SheetDialog* sheet = nullptr;
    QPushButton* close = nullptr;

    void SetUp() override {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        sheet = new SheetDialog(&window, QStringLiteral("batch-sheet"), QStringLiteral("Add Links"));
        close = new QPushButton(QStringLiteral("Close"), sheet);
        sheet->disableWhileBusy(close);
        QObject::connect(close, &QPushButton::clicked, sheet, &SheetDialog::reject);
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    }
};

TEST_F(SheetDialogTest, IsModalToItsWindowAndNamedForAutomation) {
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("batch-sheet"));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Add Links"));
    EXPECT_EQ(sheet->accessibleName(), QStringLiteral("Add Links"));

    QPushButton copy(sheet);
    setAccessibilityIdentity(copy, QStringLiteral("batch-copy"), QStringLiteral("Copy redacted links"));
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("batch-copy")), &copy);
    EXPECT_EQ(copy.accessibleName(), QStringLiteral("Copy redacted links"));
}

TEST_F(SheetDialogTest, WhileBusyEscapeCloseAndRejectAreRefused) {
    QSignalSpy refused(sheet, &SheetDialog::dismissRefused);
    QSignalSpy busy(sheet, &SheetDialog::busyChanged);
    QSignalSpy rejected(sheet, &QDialog::rejected);
    sheet->setBusy(true);
    EXPECT_TRUE(sheet->isBusy());
    EXPECT_FALSE(close->isEnabled());
    ASSERT_EQ(busy.count(), 1);

    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->close());
    sheet->reject();
    sheet->done(QDialog::Rejected);
    QTest::qWait(0);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isOpen());
    EXPECT_EQ(refused.count(), 4);
    EXPECT_EQ(rejected.count(), 0);

    // Once the work ends the same Escape dismisses it.
    sheet->setBusy(false);
    EXPECT_TRUE(close->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->isOpen());
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

TEST_F(SheetDialogTest, ABusySheetMayStillFinishItsOwnWork) {
    sheet->setBusy(true);
    sheet->accept();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->isOpen());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(SheetDialogTest, DimsItsWindowWhileShownAndDrawsItsOwnFrame) {
    const QPointer<QWidget> backdrop = sheet->backdrop();
    ASSERT_TRUE(backdrop);
    EXPECT_EQ(backdrop->parentWidget(), &window);
    EXPECT_TRUE(backdrop->isVisible());
    EXPECT_EQ(backdrop->geometry(), window.rect());
    window.resize(window.width() + 40, window.height() + 30);
    EXPECT_EQ(backdrop->geometry(), window.rect());

    // The window beneath is darker under the dimming than without it.
    window.setStyleSheet(QStringLiteral("QMainWindow { background: white; }"));
    const QColor dimmed = window.grab().toImage().pixelColor(5, 5);
    EXPECT_LT(dimmed.lightness(), 230) << dimmed.name().toStdString();

    // The sheet's outermost pixels are its frame, not its background.
    const QImage face = sheet->grab().toImage();
    EXPECT_NE(face.pixelColor(0, face.height() / 2), face.pixelColor(4, face.height() / 2));

    sheet->accept();
    EXPECT_FALSE(backdrop);
    EXPECT_EQ(window.grab().toImage().pixelColor(5, 5), QColor(Qt::white));
}

TEST(SheetDialogSizeTest, GrowsWithItsContentUpToTheScreen) {
    QMainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto sheetWithRows = [&](int rows) {
        auto* sheet = new SheetDialog(&window, QStringLiteral("rows-sheet"), QStringLiteral("Rows"));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setMinimumSize(320, 120);
        auto* column = new QVBoxLayout(sheet);
        auto* scroll = new QScrollArea(sheet);
        scroll->setWidgetResizable(true);
        auto* list = new QWidget;
        auto* listColumn = new QVBoxLayout(list);
        for (int i = 0; i < rows; ++i) listColumn->addWidget(new QLabel(QStringLiteral("Row %1").arg(i), list));
        scroll->setWidget(list);
        column->addWidget(scroll);
        sheet->open();
        return sheet;
    };
    // Ten rows all show: the sheet is taller than its minimum and the list
    // needs no scrolling.
    SheetDialog* ten = sheetWithRows(10);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ten));
    auto* scroll = ten->findChild<QScrollArea*>();
    EXPECT_GT(ten->height(), 120);
    EXPECT_GE(scroll->viewport()->height(), scroll->widget()->sizeHint().height());
    ten->close();

    // Thousands of rows stop at the screen.
    SheetDialog* many = sheetWithRows(2000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(many));
    const QSize screen = window.screen()->availableGeometry().size();
    EXPECT_LE(many->height(), static_cast<int>(screen.height() * SheetLimits::kScreenShare));
    EXPECT_GE(many->width(), 320);
    many->close();
}

TEST_F(SheetDialogTest, ClosingAnIdleSheetEndsIt) {
    EXPECT_TRUE(sheet->close());
    EXPECT_FALSE(sheet->isOpen());
}

}  // namespace
}  // namespace tavro
