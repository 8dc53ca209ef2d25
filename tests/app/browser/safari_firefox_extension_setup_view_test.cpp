// The Safari and Firefox sheet in a temporary home: Safari is not on this
// platform, the Firefox registration writes the manifest for the installed
// host (and only such a manifest counts as registered), its failures are
// said, and the Firefox pill follows the machine.

#include "app/browser/safari_firefox_extension_setup_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include "app/style/tavro_pill.h"
#include "tests/app/browser/browser_setup_fixture.h"
#include "tests/support/file_contents.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::child;

const std::string kAddOn(NativeHostLocations::firefoxExtensionId);

// The model already runs when a test body begins, so files a test puts in place appear on a live
// system, and the sheet has to read them when it is opened, refreshed or used.
class SafariFirefoxExtensionSetupViewTest : public ::testing::Test {
protected:
    void SetUp() override { harness.start(); }
    void TearDown() override {
        // The sheet is built over the harness's model and must be gone before the model is.
        sheet.reset();
        harness.stop();
    }
    // Each call replaces the sheet with a new one over the same model and home, so only what is
    // stored outside the sheet carries over.
    SafariFirefoxExtensionSetupView& open() {
        sheet = std::make_unique<SafariFirefoxExtensionSetupView>(harness.model());
        sheet->show();
        return *sheet;
    }
    std::string sentence() const { return child<QLabel>(*sheet, "firefox-registration")->text().toStdString(); }
    std::string firefoxStatus() const { return child<QLabel>(*sheet, "firefox-status")->text().toStdString(); }
    bool pillShown() const { return !child<TavroPill>(*sheet, "firefox-detected")->isHidden(); }
    // Tests read the labels straight after this click without waiting, so the registration has to
    // finish within it.
    void registerHost() { QTest::mouseClick(child(*sheet, "register-firefox-host"), Qt::LeftButton); }

    // The sentences are compared whole, so a change to the view's wording or to the add-on
    // identifier in it must be matched here.
    const std::string notRegistered =
        "Click Install browser host in Settings to register Firefox native messaging (" + kAddOn + ").";
    const std::string registered = "Firefox native messaging host is registered for " + kAddOn + ".";
    testkit::BrowserSetupHarness harness{"tavro-safari-firefox"};
    std::unique_ptr<SafariFirefoxExtensionSetupView> sheet;
};

TEST_F(SafariFirefoxExtensionSetupViewTest, SafariIsNotEmbeddedHereAndOffersNothing) {
    open();
    EXPECT_EQ(child<QLabel>(*sheet, "safari-explanation")->text().toStdString(), SafariFirefoxTexts::safariMissing);
    auto* enable = child(*sheet, "enable-in-safari");
    EXPECT_FALSE(enable->isEnabled());
    EXPECT_EQ(enable->accessibleName(), QStringLiteral("Enable Tavro extension in Safari Settings"));
    EXPECT_TRUE(child<QLabel>(*sheet, "safari-status")->isHidden());
    // The hidden label and the empty message belong together: without a result there is no line to
    // show.
    EXPECT_FALSE(sheet->safariStatusMessage());
}

TEST_F(SafariFirefoxExtensionSetupViewTest, RegistersTheInstalledHostForFirefoxAndSaysSo) {
    // Without the host: its lookup's sentence, and nothing written.
    open();
    EXPECT_EQ(sentence(), notRegistered);
    EXPECT_FALSE(pillShown());
    EXPECT_TRUE(child<QLabel>(*sheet, "firefox-status")->isHidden());
    registerHost();
    EXPECT_NE(firefoxStatus().find("TavroHost is missing"), std::string::npos) << firefoxStatus();
    // Checks the outermost folder, so a failed lookup must not leave even an empty .mozilla
    // behind.
    EXPECT_FALSE(fs::exists(harness.home() / ".mozilla"));

    harness.installHost();
    // The second press meets the manifest written by the first and must end the same way, not fail
    // because the file exists.
    for (int press = 0; press < 2; ++press) {
        registerHost();
        EXPECT_EQ(firefoxStatus(), FirefoxTexts::registered);
        EXPECT_EQ(sentence(), registered);
    }
    const auto manifest = nlohmann::json::parse(testkit::readFile(harness.firefoxManifest()));
    EXPECT_EQ(manifest["path"], harness.hostProgram().string());
    EXPECT_EQ(manifest["allowed_extensions"], nlohmann::json::array({kAddOn}));
    // Only the Firefox manifest: the Chromium-family folders are not touched.
    EXPECT_FALSE(fs::exists(harness.home() / ".config/chromium"));

    // A new presentation starts without result lines but still registered.
    open();
    // The result message belongs to one sheet and is gone with it, while the registered sentence
    // is derived again from the manifest on disk.
    EXPECT_FALSE(sheet->firefoxStatusMessage());
    EXPECT_TRUE(child<QLabel>(*sheet, "firefox-status")->isHidden());
    EXPECT_EQ(sentence(), registered);
}

TEST_F(SafariFirefoxExtensionSetupViewTest, AManifestOfAnotherHostIsNotARegistration) {
    harness.installHost();
    fs::create_directories(harness.firefoxManifest().parent_path());
    const std::vector<std::string> ours{kAddOn};
    // Host name and add-on are the right ones and only the program path differs, so the path alone
    // must decide that this is no registration. Pressing the button then replaces the file and the
    // sentence changes.
    testkit::writeFile(harness.firefoxManifest(),
                       NativeHostLocations::firefoxManifestData("com.tavro.host", "/home/someone/old/TavroHost", ours));
    open();
    EXPECT_EQ(sentence(), notRegistered);
    registerHost();
    EXPECT_EQ(sentence(), registered);
}

TEST_F(SafariFirefoxExtensionSetupViewTest, AFileWhereTheManifestFolderBelongsIsSaidAndNothingIsRegistered) {
    harness.installHost();
    fs::create_directories(harness.home() / ".mozilla");
    // A regular file takes the name of the folder that should hold com.tavro.host.json, so the
    // manifest cannot be created beneath it. The test looks for the system's own error text within
    // the status, not for a whole sentence.
    testkit::writeFile(harness.home() / ".mozilla/native-messaging-hosts", "a file");
    open();
    registerHost();
    EXPECT_NE(firefoxStatus().find("Not a directory"), std::string::npos) << firefoxStatus();
    EXPECT_EQ(sentence(), notRegistered);
}

TEST_F(SafariFirefoxExtensionSetupViewTest, ThePillShowsWhenFirefoxIsHere) {
    open();
    EXPECT_FALSE(pillShown());
    // An empty profile folder is enough to count as Firefox being here; no profiles.ini is needed.
    // It appears after the sheet was opened, so refresh() has to look at the home again and update
    // the pill before it returns.
    fs::create_directories(harness.home() / ".mozilla/firefox");
    sheet->refresh();
    EXPECT_TRUE(pillShown());
    EXPECT_EQ(child<TavroPill>(*sheet, "firefox-detected")->text(), QStringLiteral("Firefox detected"));
}

}  // namespace
}  // namespace tavro
