// The browser set-up controls over a real model in a temporary home: the
// one-step setup from no registration to a loaded extension, the
// identifier field, host registration, the browser buttons, and the
// Safari and Firefox sheet they open.

#include "app/browser/browser_setup_controls.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/browser/safari_firefox_extension_setup_view.h"
#include "tests/app/browser/browser_setup_fixture.h"
#include "tests/support/file_contents.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::child;
using testkit::waitUntil;

std::string storedId(AppServices& services) {
    const auto value = services.settingsStore().value(SettingsKeys::extensionId);
    return value ? std::get<std::string>(*value) : std::string("(absent)");
}

class BrowserSetupControlsTest : public ::testing::Test {
protected:
    BrowserSetupControls& show(BrowserSetupPresentationHost host = BrowserSetupPresentationHost::mainWindow) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        controls = new BrowserSetupControls(harness.model(), host, window.get());
        layout->addWidget(controls);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *controls;
    }
    void click(const char* name) { QTest::mouseClick(child(*controls, name), Qt::LeftButton); }
    const AppModelState& state() { return harness.model().state(); }
    QString symbol() const { return child<QLabel>(*controls, "browser-status-symbol")->property("symbol").toString(); }

    void TearDown() override {
        window.reset();
        harness.stop();
    }

    testkit::BrowserSetupHarness harness{"tavro-browser-controls"};
    std::unique_ptr<QWidget> window;
    BrowserSetupControls* controls = nullptr;
};

TEST_F(BrowserSetupControlsTest, SetupInAHomeWithBrowserProfilesRegistersTheHostAndTheStatusFollowsTheProfile) {
    harness.makeBrowserProfiles();
    harness.makeLegacyManifest();
    harness.start();
    show();
    const std::string id(HostInstaller::builtInExtensionId);

    // Before: nothing installed, nothing registered. The start-up checks
    // once by itself, so the label says it is checking or what it found.
    const QString first = controls->statusLabel()->text();
    EXPECT_TRUE(first == QStringLiteral("Checking Chrome\u2026") || first.toStdString() == BrowserExtensionTexts::noFiles)
        << first.toStdString();
    click("refresh-browser-status");
    ASSERT_TRUE(waitUntil([&] { return state().chromeStatus == BrowserExtensionTexts::noFiles; }));
    EXPECT_EQ(controls->statusLabel()->text().toStdString(), BrowserExtensionTexts::noFiles);
    EXPECT_EQ(symbol(), QStringLiteral("exclamationmark.circle"));
    EXPECT_FALSE(fs::exists(harness.chromiumManifest()));
    EXPECT_FALSE(fs::exists(harness.firefoxManifest()));
    EXPECT_TRUE(fs::exists(harness.legacyManifest()));

    // Without the extension's files the setup stops with their sentence.
    harness.installHost();
    click("setup-browser-extension");
    ASSERT_TRUE(waitUntil([&] { return !state().isSettingUpBrowserExtension; }));
    EXPECT_EQ(controls->commandResult()->text().toStdString(), BrowserExtensionTexts::filesMissing);
    EXPECT_FALSE(fs::exists(harness.chromiumManifest()));
    EXPECT_FALSE(harness.model().browserSetupSheetShown(BrowserSetupPresentationHost::mainWindow));

    // With them: two quick presses start one setup.
    harness.installExtension();
    auto* setup = child(*controls, "setup-browser-extension");
    QTest::mouseClick(setup, Qt::LeftButton);
    EXPECT_FALSE(setup->isEnabled());
    EXPECT_EQ(controls->commandResult()->text(), QStringLiteral("Preparing browser extension\u2026"));
    QTest::mouseClick(setup, Qt::LeftButton);
    harness.model().setupBrowserExtension(BrowserSetupPresentationHost::settingsWindow);  // ignored too
    ASSERT_TRUE(waitUntil([&] { return !state().isSettingUpBrowserExtension; }));
    EXPECT_TRUE(setup->isEnabled());

    // The manifests name the installed host for the identifier, and the
    // earlier product's is gone.
    for (const fs::path& manifest : {harness.chromiumManifest(), harness.chromeManifest()}) {
        const auto written = nlohmann::json::parse(testkit::readFile(manifest));
        EXPECT_EQ(written["allowed_origins"], nlohmann::json::array({"chrome-extension://" + id + "/"}));
        EXPECT_EQ(written["path"], harness.hostProgram().string());
    }
    const auto firefox = nlohmann::json::parse(testkit::readFile(harness.firefoxManifest()));
    EXPECT_EQ(firefox["path"], harness.hostProgram().string());
    EXPECT_FALSE(fs::exists(harness.legacyManifest()));
    const fs::path staged = harness.support() / "Extension";
    EXPECT_TRUE(fs::is_regular_file(staged / "manifest.json"));
    EXPECT_EQ(storedId(harness.services()), id);

    // What the user sees: the address copied once, the folder revealed, the
    // guide asked for on this window only.
    EXPECT_EQ(harness.desktop->copies(), std::vector<std::string>{"chrome://extensions"});
    EXPECT_TRUE(waitUntil([&] { return harness.desktop->saw("reveal " + staged.string()); }));
    // It names the browsers of this home that took the host.
    EXPECT_EQ(controls->commandResult()->text().toStdString(),
              "Host registered for " + id + " in Chrome, Chromium, and Firefox. Copied chrome://extensions.");
    const std::string where = " Host registered for " + id + " in Chrome, Chromium, and Firefox.";
    EXPECT_TRUE(child<QLabel>(*controls, "browser-setup-explanation")->text().endsWith(QString::fromStdString(where)));
    EXPECT_TRUE(harness.model().browserSetupSheetShown(BrowserSetupPresentationHost::mainWindow));
    EXPECT_FALSE(harness.model().browserSetupSheetShown(BrowserSetupPresentationHost::settingsWindow));

    // After: the files are there, the browser has not loaded them yet.
    ASSERT_TRUE(waitUntil([&] { return state().chromeStatus == BrowserExtensionTexts::notLoaded; }));
    EXPECT_FALSE(state().chromeExtensionLoaded);

    // The user loads it unpacked in Chromium: the profile names it.
    std::ofstream(harness.chromiumProfile() / "Preferences")
        << "{\"extensions\":{\"settings\":{\"" << id << "\":{\"path\":\"" << staged.string() << "\"}}}}";
    ASSERT_TRUE(waitUntil([&] {
        click("refresh-browser-status");
        return state().chromeExtensionLoaded;
    }));
    EXPECT_EQ(controls->statusLabel()->text().toStdString(), BrowserExtensionTexts::found);
    EXPECT_EQ(symbol(), QStringLiteral("checkmark.circle.fill"));
}

TEST_F(BrowserSetupControlsTest, TheIdentifierFieldIsTrimmedAndStoredOnlyWhenARegistrationSucceeds) {
    harness.installHost();
    harness.start();
    show();
    auto* field = controls->extensionIdField();
    const std::string mine = "abcdefghijklmnopabcdefghijklmnop";

    // A second copy (the settings form's) shows the same field.
    BrowserSetupControls other(harness.model(), BrowserSetupPresentationHost::settingsWindow);
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString("  " + mine + "  "));
    EXPECT_EQ(other.extensionIdField()->text().toStdString(), "  " + mine + "  ");

    click("install-browser-host");
    ASSERT_TRUE(waitUntil([&] { return storedId(harness.services()) == mine; }));
    EXPECT_EQ(field->text().toStdString(), mine);
    // No browser in this home yet: nothing to register with, and said so.
    EXPECT_EQ(controls->commandResult()->text().toStdString(), BrowserExtensionTexts::noBrowserForHost);

    // Not an identifier: said, and the stored one stays.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("qqqq"));
    click("install-browser-host");
    ASSERT_TRUE(waitUntil([&] { return controls->commandResult()->text() == QStringLiteral("invalid extension id"); }));
    EXPECT_EQ(storedId(harness.services()), mine);

    // Empty: the built-in identifier, and a browser on the search path opens.
    testkit::writeProgram(harness.browserRoot() / "usr/bin/chromium");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    click("install-browser-host");
    const std::string builtIn(HostInstaller::builtInExtensionId);
    ASSERT_TRUE(waitUntil([&] { return storedId(harness.services()) == builtIn; }));
    EXPECT_EQ(field->text().toStdString(), builtIn);
    EXPECT_EQ(other.extensionIdField()->text().toStdString(), builtIn);
    EXPECT_EQ(state().status, "Host registered for " + builtIn + " in Chromium. Opened Chromium.");
    EXPECT_TRUE(harness.desktop->saw("browser Chromium"));
}

TEST_F(BrowserSetupControlsTest, BrowserButtonsStartOnlyInstalledBrowsersAndTheResultRowFollowsTheStatus) {
    harness.start();
    show();
    harness.model().setStatus("");
    EXPECT_TRUE(controls->commandResult()->isHidden());

    click("open-edge");
    ASSERT_TRUE(waitUntil([&] { return state().status == "Edge was not found on the search path."; }));
    EXPECT_TRUE(controls->commandResult()->isVisible());
    click("open-chromium");
    ASSERT_TRUE(waitUntil([&] { return state().status == "Chromium was not found on the search path."; }));

    testkit::writeProgram(harness.browserRoot() / "usr/bin/microsoft-edge-stable");
    click("open-edge");
    ASSERT_TRUE(waitUntil([&] { return state().status == "Edge is open."; }));
    EXPECT_TRUE(harness.desktop->saw("browser Edge"));
    EXPECT_FALSE(harness.desktop->saw("browser Chromium"));

    harness.model().setStatus("");
    EXPECT_TRUE(controls->commandResult()->isHidden());
}

TEST_F(BrowserSetupControlsTest, TheSafariAndFirefoxSheetBelongsToTheControlsThatOpenedIt) {
    harness.start();
    show();
    EXPECT_FALSE(controls->showingSafariFirefoxSetup());
    auto* button = child(*controls, "safari-firefox-setup");
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Setup Safari and Firefox browser extensions"));
    EXPECT_EQ(button->toolTip(),
              QStringLiteral("Open Safari and Firefox extension setup and native host registration"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(controls->showingSafariFirefoxSetup());
    SafariFirefoxExtensionSetupView* sheet = controls->safariFirefoxSetup();
    EXPECT_EQ(sheet->parentWidget(), window.get());
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    QTest::mouseClick(child(*sheet, "browser-extensions-done"), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !controls->showingSafariFirefoxSetup(); }));
}

// Every command of the block reads as a button: none is drawn flat, as
// plain text would be ("Install browser host", "Refresh browser status").
TEST_F(BrowserSetupControlsTest, EveryCommandLooksLikeAButton) {
    harness.start();
    show();
    const QList<QPushButton*> buttons = controls->findChildren<QPushButton*>();
    ASSERT_GE(buttons.size(), 8);
    for (const QPushButton* button : buttons) EXPECT_FALSE(button->isFlat()) << button->text().toStdString();
}

}  // namespace
}  // namespace tavro
