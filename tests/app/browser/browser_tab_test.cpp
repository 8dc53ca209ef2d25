// The Browser tab: the first-run introduction from a first start through
// "Continue" and a restart, a hand-written false, the diagnostics summary
// that can be selected, and the column that stops at 840 pixels.

#include "app/browser/browser_tab.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/browser/browser_setup_controls.h"
#include "app/style/tavro_surface.h"
#include "app/window/app_scenes.h"
#include "app/window/app_sheet_catalog.h"
#include "tests/app/browser/browser_setup_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using testkit::child;

// The window owns the tab through Qt's parent relation, so the raw tab pointer is valid only until
// window is reset or show() builds another.
class BrowserTabTest : public ::testing::Test {
protected:
    BrowserTab& show() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the tab gets the full width of the window, which the width test depends
        // on.
        layout->setContentsMargins(0, 0, 0, 0);
        tab = new BrowserTab(harness.model(), window.get());
        layout->addWidget(tab);
        window->resize(1000, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *tab;
    }
    // The window has to go first: its tab refers to the model that start() destroys. show() then
    // builds a new tab over the new model.
    void restart() {
        window.reset();
        harness.start();
        show();
    }
    // An empty result means the flag was never stored, which differs from a stored false.
    std::optional<DefaultsValue> storedFlag() {
        return harness.services().settingsStore().value(SettingsKeys::didSeeFirstRun);
    }
    void TearDown() override {
        window.reset();
        harness.stop();
    }
    // The cards in their order in the column, by identifier.
    std::vector<QString> shownCards() const {
        // Layout items without a widget, such as spacers, are skipped. isHidden() asks whether a
        // card was hidden explicitly, so the answer does not depend on the window being on screen.
        std::vector<QString> names;
        QLayout* cards = tab->column()->layout();
        for (int index = 0; index < cards->count(); ++index) {
            QWidget* card = cards->itemAt(index)->widget();
            if (card != nullptr && !card->isHidden()) names.push_back(card->objectName());
        }
        return names;
    }

    testkit::BrowserSetupHarness harness{"tavro-browser-tab"};
    std::unique_ptr<QWidget> window;
    BrowserTab* tab = nullptr;
};

TEST_F(BrowserTabTest, TheIntroductionShowsUntilContinueAndStaysAwayAfterARestart) {
    harness.start();
    show();
    // In a new home no flag is stored, and an absent flag must show the introduction just as false
    // does.
    EXPECT_FALSE(storedFlag());
    EXPECT_EQ(shownCards(), (std::vector<QString>{QStringLiteral("browser-setup-card"),
                                                  QStringLiteral("first-run-card"), QStringLiteral("tools-card")}));
    EXPECT_EQ(tab->setupControls()->presentationHost(), BrowserSetupPresentationHost::mainWindow);
    EXPECT_FALSE(tab->setupControls()->showingSafariFirefoxSetup());

    QTest::mouseClick(child(*tab, "first-run-continue"), Qt::LeftButton);
    EXPECT_TRUE(tab->firstRunCard()->isHidden());
    EXPECT_FALSE(harness.model().state().showFirstRun);
    // Has to be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(storedFlag());
    EXPECT_EQ(std::get<bool>(*storedFlag()), true);

    restart();
    EXPECT_TRUE(tab->firstRunCard()->isHidden());
    // Three cards less the introduction leaves two.
    EXPECT_EQ(shownCards().size(), 2u);

    // Written false by hand: the introduction is back at the next start.
    harness.services().settingsStore().setValue(SettingsKeys::didSeeFirstRun, false);
    // restart() replaces the services and their settings store, so the value must be written out
    // before the new store reads the home.
    harness.services().settingsStore().sync();
    restart();
    EXPECT_FALSE(tab->firstRunCard()->isHidden());
}

TEST_F(BrowserTabTest, TheDiagnosticsSummaryFollowsTheModelAndCanBeSelected) {
    harness.start();
    show();
    QLabel* diagnostics = tab->diagnosticsLabel();
    EXPECT_EQ(diagnostics->text().toStdString(), harness.model().state().diagnostics);
    EXPECT_FALSE(diagnostics->text().isEmpty());
    EXPECT_TRUE(diagnostics->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // Selects from the first character through the whole length, so the comparison covers the
    // complete text.
    diagnostics->setSelection(0, static_cast<int>(diagnostics->text().size()));
    EXPECT_EQ(diagnostics->selectedText(), diagnostics->text());

    harness.installHost();
    // The host was installed after the start-up, so the summary has to be computed again. No wait
    // follows: the label must have changed by the time this call returns.
    harness.model().refreshDiagnostics();
    EXPECT_NE(diagnostics->text().indexOf(QString::fromStdString(harness.hostProgram().string())), -1);
}

TEST_F(BrowserTabTest, TheCardsTakeANarrowWidthAndStopAt840AtTheLeadingEdge) {
    harness.start();
    show();
    // At 1500 pixels about 660 are left beside a column of 840. A centred column would start near
    // 330, so x of 0 shows that it stays at the left. The new width arrives with a later layout
    // pass, hence the wait.
    window->resize(1500, 700);
    ASSERT_TRUE(testkit::waitUntil([&] { return tab->column()->width() == BrowserTabMetrics::kMaximumColumnWidth; }));
    EXPECT_EQ(tab->column()->x(), 0);
    window->resize(600, 700);
    ASSERT_TRUE(testkit::waitUntil([&] { return tab->column()->width() < BrowserTabMetrics::kMaximumColumnWidth; }));
    EXPECT_EQ(tab->column()->x(), 0);
    // Below the maximum the column must fill its parent; one pixel of difference is tolerated.
    EXPECT_GE(tab->column()->width(), tab->column()->parentWidget()->width() - 1);
}

// The tab here comes from the scenes, so show() is not called and the fixture's window stays
// empty. The scenes are local and are destroyed before TearDown stops the model they use.
TEST_F(BrowserTabTest, TheProgramsSheetsPutTheTabInTheMainWindow) {
    harness.start();
    AppScenes scenes(harness.model(), harness.services().settingsStore());
    installAppSheets(scenes, harness.model());
    QWidget* content = scenes.mainWindow().browserContent();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->findChildren<BrowserTab*>().size(), 1);
    // Installing a second time must not add a second tab to the same content widget.
    installAppSheets(scenes, harness.model());
    EXPECT_EQ(content->findChildren<BrowserTab*>().size(), 1);
}

}  // namespace
}  // namespace tavro
