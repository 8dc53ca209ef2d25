// The Chromium setup guide: which browsers step 3 offers, the staged
// folder's path before and after the look-up, the copy, reveal and launch
// buttons, and the guide opening in the window that asked for it and
// closing with Return.

#include "app/browser/browser_extension_setup_sheet.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/window/app_scenes.h"
#include "app/window/app_sheet_catalog.h"
#include "tests/app/browser/browser_setup_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::child;
using testkit::waitUntil;
using Browsers = std::vector<NativeHostLocations::BrowserApp>;
using Names = std::vector<std::string>;

// Checks which browsers the setup sheet offers, how it changes from placeholders to looked-up
// content, and how its buttons act through the model and a recording desktop. named() turns plain
// names into browser entries for the choice test, which needs no window. The other tests use a
// harness that is started before a sheet is built on its model and stopped after that sheet is
// gone. Look-ups, launches and reveals answer later, so they are awaited with waitUntil, while
// copying shows its result at once.
Browsers named(const Names& names) {
    Browsers browsers;
    for (const auto& name : names) browsers.push_back({name, "/usr/bin/" + name});
    return browsers;
}

TEST(BrowserExtensionSetupSheetChoicesTest, OffersTheMainBrowsersElseTheFirstInstalledElseTheFixedFour) {
    // Offered browsers keep the order of the installed list: in the last case Edge comes before
    // Brave, although the fixed four list them the other way round. Beta, Canary and Opera entries
    // drop out as soon as a main browser is there. Without one, only the first entry is offered,
    // so Vivaldi and Opera give Vivaldi alone.
    const struct {
        Names installed;
        Names offered;
    } cases[] = {
        {{}, {"Chrome", "Chromium", "Brave", "Edge"}},
        {{"Chrome Beta"}, {"Chrome Beta"}},
        {{"Chromium", "Vivaldi"}, {"Chromium"}},
        {{"Vivaldi", "Opera"}, {"Vivaldi"}},
        {{"Chrome", "Brave"}, {"Chrome", "Brave"}},
        {{"Chrome", "Chrome Beta", "Chrome Canary", "Chromium", "Edge", "Edge Beta", "Brave", "Brave Beta", "Opera"},
         {"Chrome", "Chromium", "Edge", "Brave"}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(BrowserExtensionSetupSheet::launchChoices(named(each.installed)), each.offered);
}

class BrowserExtensionSetupSheetTest : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }
    // The sheet works on the harness's model, so it must be destroyed before the harness stops.
    // The reset does nothing in a test that never called open().
    void TearDown() override {
        sheet.reset();
        harness.stop();
    }
    // The fixture keeps ownership; the returned reference lasts until the next open() or TearDown.
    BrowserExtensionSetupSheet& open() {
        sheet = std::make_unique<BrowserExtensionSetupSheet>(harness.model());
        sheet->show();
        return *sheet;
    }
    // Reads the buttons as they are now. The look-up changes them, so labels have to be fetched
    // again afterwards.
    std::vector<QString> launchLabels() const {
        std::vector<QString> labels;
        for (QPushButton* each : sheet->launchButtons()) labels.push_back(each->text());
        return labels;
    }

    testkit::BrowserSetupHarness harness{"tavro-setup-sheet"};
    std::unique_ptr<BrowserExtensionSetupSheet> sheet;
};

TEST_F(BrowserExtensionSetupSheetTest, ShowsPlaceholdersUntilTheLookUpAnswersThenTheInstalledBrowser) {
    // Must be in place before the sheet opens, so that the look-up finds this one browser.
    testkit::writeProgram(harness.browserRoot() / "usr/bin/google-chrome-beta");
    open();
    // Before the look-up answers: the fixed buttons and the home-relative
    // folder.
    EXPECT_FALSE(sheet->didLoadBrowsers());
    // These placeholder checks have to come before any waiting, which would let the answer in and
    // change both the path and the buttons.
    EXPECT_EQ(sheet->stagedExtensionPath(), QStringLiteral("~/.local/share/Tavro/Extension"));
    EXPECT_EQ(launchLabels(), (std::vector<QString>{QStringLiteral("Open Chrome"), QStringLiteral("Open Chromium"),
                                                    QStringLiteral("Open Brave"), QStringLiteral("Open Edge")}));

    ASSERT_TRUE(waitUntil([&] { return sheet->didLoadBrowsers(); }));
    // The looked-up path is absolute and ends in a slash, unlike the placeholder.
    EXPECT_EQ(sheet->stagedExtensionPath().toStdString(), (harness.support() / "Extension").string() + "/");
    ASSERT_EQ(launchLabels(), std::vector<QString>{QStringLiteral("Open Chrome Beta")});
    // Fetched only after the look-up, because the placeholder set has no button for this browser.
    QPushButton* launch = sheet->launchButtons().front();
    EXPECT_EQ(launch->toolTip(), QStringLiteral("Launch Chrome Beta"));
    QTest::mouseClick(launch, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return harness.model().state().status == "Chrome Beta is open."; }));
    EXPECT_TRUE(harness.desktop->saw("browser Chrome Beta"));
    EXPECT_EQ(child<QLabel>(*sheet, "setup-command-result")->text(), QStringLiteral("Chrome Beta is open."));
}

TEST_F(BrowserExtensionSetupSheetTest, CopiesAddressesAndRevealsTheStagedFolderStagingItAgainWhenItIsGone) {
    open();
    auto* result = child<QLabel>(*sheet, "setup-command-result");
    // An empty status hides the result label, which gives the copy click below a known starting
    // point.
    harness.model().setStatus("");
    EXPECT_TRUE(result->isHidden());
    QTest::mouseClick(child(*sheet, "copy-edge-extensions"), Qt::LeftButton);
    EXPECT_EQ(result->text(), QStringLiteral("Copied edge://extensions."));
    EXPECT_TRUE(result->isVisible());
    // A refused copy must be told as a failure and must also replace the success sentence of the
    // copy before it.
    harness.desktop->clipboardWorks = false;
    QTest::mouseClick(child(*sheet, "copy-brave-extensions"), Qt::LeftButton);
    EXPECT_EQ(result->text(), QStringLiteral("Could not copy brave://extensions."));

    // Nothing staged and nothing to stage.
    QTest::mouseClick(child(*sheet, "reveal-extension-folder"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return harness.model().state().status == BrowserExtensionTexts::filesMissing;
    }));

    // The user deleted the staged folder: it is staged again and revealed.
    harness.installExtension();
    const fs::path staged = harness.support() / "Extension";
    QTest::mouseClick(child(*sheet, "reveal-extension-folder"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return harness.desktop->saw("reveal " + staged.string()); }));
    fs::remove_all(staged);
    QTest::mouseClick(child(*sheet, "reveal-extension-folder"), Qt::LeftButton);
    // Counts to two because the first reveal is already recorded; saw() would be satisfied at once
    // without the second click having done anything.
    ASSERT_TRUE(waitUntil([&] { return harness.desktop->count("reveal " + staged.string()) == 2; }));
    // Shows that the files were really staged again and not just that the path was revealed.
    EXPECT_TRUE(fs::is_regular_file(staged / "manifest.json"));
}

TEST_F(BrowserExtensionSetupSheetTest, OpensInTheWindowThatAskedAndReturnClosesItAndItsRequest) {
    harness.installHost();
    harness.installExtension();
    // Chromium has run in this home, no other browser.
    std::filesystem::create_directories(harness.chromiumProfile());
    AppScenes scenes(harness.model(), harness.services().settingsStore());
    // Has to come before the request below, since this is what connects the scenes with the sheets
    // they can show.
    installAppSheets(scenes, harness.model());
    scenes.showMainWindow();
    // Both windows are open, so the sheet's place is decided by the host named in the request and
    // not by which window happens to exist.
    scenes.showSettings();

    harness.model().setupBrowserExtension(BrowserSetupPresentationHost::settingsWindow);
    BrowserExtensionSetupSheet* shown = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        shown = scenes.settingsWindow().findChild<BrowserExtensionSetupSheet*>();
        return shown != nullptr && shown->isVisible();
    }));
    EXPECT_EQ(scenes.mainWindow().findChild<BrowserExtensionSetupSheet*>(), nullptr);
    // Its opening lines say where the host was registered.
    EXPECT_EQ(child<QLabel>(*shown, "browser-setup-intro")->text().toStdString(),
              "Load the staged Tavro Capture extension in Chrome, Chromium, Brave, or Edge. Host registered for " +
                  std::string(HostInstaller::builtInExtensionId) + " in Chromium.");

    QTest::keyClick(shown, Qt::Key_Return);
    // Closing has two effects that are awaited together: the model drops its request and the sheet
    // object leaves the window. After this, shown must not be used any more.
    EXPECT_TRUE(waitUntil([&] {
        return !harness.model().browserSetupSheetShown(BrowserSetupPresentationHost::settingsWindow) &&
               scenes.settingsWindow().findChild<BrowserExtensionSetupSheet*>() == nullptr;
    }));
    EXPECT_FALSE(harness.model().state().showBrowserSetupSheet);
}

}  // namespace
}  // namespace tavro
