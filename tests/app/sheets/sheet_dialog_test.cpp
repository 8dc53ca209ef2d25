// A sheet is modal to its window only and cannot be dismissed while busy:
// Escape, closing and reject() are refused and its close button is off.

#include "app/sheets/sheet_dialog.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/sheets/accessibility_identity.h"

namespace tavro {
namespace {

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

TEST_F(SheetDialogTest, ClosingAnIdleSheetEndsIt) {
    EXPECT_TRUE(sheet->close());
    EXPECT_FALSE(sheet->isOpen());
}

}  // namespace
}  // namespace tavro
