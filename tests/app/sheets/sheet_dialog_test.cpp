// A sheet is modal to its window only and cannot be dismissed while busy:
// Escape, closing and reject() are refused and its close button is off. It
// opens at the size its content needs and grows with its content while it
// shows, within the screen and never against the user's own sizing.

#include "app/sheets/sheet_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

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

// A shown sheet whose list of rows is added to or emptied while it shows.
class GrowingSheet {
public:
    GrowingSheet(QWidget& window, int rows)
        : sheet_(new SheetDialog(&window, QStringLiteral("rows-sheet"), QStringLiteral("Rows"))) {
        sheet_->setMinimumSize(320, 120);
        auto* column = new QVBoxLayout(sheet_);
        scroll_ = new QScrollArea(sheet_);
        scroll_->setWidgetResizable(true);
        auto* list = new QWidget;
        rows_ = new QVBoxLayout(list);
        scroll_->setWidget(list);
        add(rows);
        column->addWidget(scroll_);
        sheet_->open();
    }
    ~GrowingSheet() { delete sheet_.data(); }
    GrowingSheet(const GrowingSheet&) = delete;
    GrowingSheet& operator=(const GrowingSheet&) = delete;

    SheetDialog& sheet() { return *sheet_; }
    void add(int rows) {
        for (int i = 0; i < rows; ++i)
            rows_->addWidget(new QLabel(QStringLiteral("Row %1").arg(rows_->count()), scroll_->widget()));
    }
    void removeLast(int rows) {
        for (int i = 0; i < rows && rows_->count() > 0; ++i) delete rows_->itemAt(rows_->count() - 1)->widget();
    }
    bool showsWhole() const {
        return scroll_->verticalScrollBar()->maximum() == 0 && scroll_->horizontalScrollBar()->maximum() == 0;
    }

private:
    QPointer<SheetDialog> sheet_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

// The longest a test waits for a sheet to grow, on a loaded machine.
constexpr int kWait = 30000;

// Whatever the content's changes set off (rows shown, layouts, a new fit)
// has run.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A window and, over it, a sheet of rows opened whole.
class SheetDialogGrowthTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(900, 700);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void open(int count) {
        rows.emplace(window, count);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rows->sheet()));
        settle();
        ASSERT_TRUE(rows->showsWhole());
    }

    QMainWindow window;
    std::optional<GrowingSheet> rows;
};

// Rows added while the sheet shows make it grow until they all show again,
// centred over its window; hundreds of them stop at the screen.
TEST_F(SheetDialogGrowthTest, GrowsAgainWhenItsContentGrowsWhileShown) {
    ASSERT_NO_FATAL_FAILURE(open(3));
    SheetDialog& sheet = rows->sheet();
    const QSize opened = sheet.size();

    rows->add(12);
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows->showsWhole() && sheet.height() > opened.height(); }, kWait))
        << sheet.height() << " high, as opened";
    EXPECT_LE((sheet.geometry().center() - window.geometry().center()).manhattanLength(), 2);

    rows->add(300);
    const QRect screen = window.screen()->availableGeometry();
    const int most = static_cast<int>(screen.height() * SheetLimits::kScreenShare);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.frameGeometry().height() >= most - 1; }, kWait))
        << sheet.frameGeometry().height() << " high";
    settle();
    EXPECT_LE(sheet.frameGeometry().height(), most);
    EXPECT_TRUE(screen.contains(sheet.frameGeometry()));
    EXPECT_FALSE(rows->showsWhole());
}

// Only the content makes a shown sheet grow: one the user made smaller
// keeps that size while its content only shrinks, and one the user made
// larger keeps it when rows go.
TEST_F(SheetDialogGrowthTest, NeverResizesAgainstTheUser) {
    ASSERT_NO_FATAL_FAILURE(open(12));
    SheetDialog& sheet = rows->sheet();

    const QSize smaller(sheet.width(), sheet.height() - 80);
    sheet.resize(smaller);
    settle();
    EXPECT_EQ(sheet.size(), smaller);
    EXPECT_FALSE(rows->showsWhole());
    rows->removeLast(1);
    settle();
    EXPECT_EQ(sheet.size(), smaller);
    EXPECT_FALSE(rows->showsWhole());

    // More rows than before: the content grew, and the sheet with it.
    rows->add(3);
    settle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rows->showsWhole(); }, kWait));
    EXPECT_GT(sheet.height(), smaller.height());

    const QSize larger = sheet.size() + QSize(80, 80);
    sheet.resize(larger);
    rows->removeLast(6);
    settle();
    EXPECT_EQ(sheet.size(), larger);
}

TEST_F(SheetDialogTest, ClosingAnIdleSheetEndsIt) {
    EXPECT_TRUE(sheet->close());
    EXPECT_FALSE(sheet->isOpen());
}

}  // namespace
}  // namespace tavro
