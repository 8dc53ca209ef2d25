#include "app/bridge/browser_extension_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/update/native_host_locations.h"
#include "tests/support/manifest_folders.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;

// Each call is noted before its flag gives the answer, so an attempt that fails is still on the
// list. That lets a test tell "tried and failed" from "never tried".
class RecordingDesktop final : public BrowserExtensionDesktop {
public:
    bool openBrowser(const NativeHostLocations::BrowserApp& browser) override {
        opened.push_back(browser.name);
        return openWorks;
    }
    bool copyText(const std::string& text) override {
        copied.push_back(text);
        return copyWorks;
    }
    void revealFolder(const fs::path& folder) override { revealed.push_back(folder); }
    void bringToFront() override { ++fronted; }
    void saveExtensionId(const std::string& id) override { saved.push_back(id); }

    std::vector<std::string> opened, copied, saved;
    std::vector<fs::path> revealed;
    int fronted = 0;
    bool copyWorks = true;
    bool openWorks = true;
};

// The fixture's home holds Chromium's folder alone.
const std::string kRegisteredForChromium =
    "Host registered for " + std::string(HostInstaller::builtInExtensionId) + " in Chromium.";

// A stream creates a file without execute permission, so the bits are set afterwards. They replace
// the old ones: the owner may run the file, and nobody else may touch it.
void writeProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, fs::perms::owner_all);
}

class BrowserExtensionCommandsTest : public ::testing::Test {
protected:
    // The host program must lie beside Tavro, or there would be nothing to register. Chromium is
    // present by its settings folder alone, with no program, so it can be registered for but not
    // opened.
    BrowserExtensionCommandsTest() : folder_("tavro-extension-commands") {
        fs::permissions(folder_.path(), fs::perms::owner_all);
        layout.executable = folder_ / "install/bin/Tavro";
        layout.home = folder_ / "home";
        layout.support = folder_ / "support";
        writeProgram(layout.executable);
        writeProgram(layout.executable.parent_path() / "TavroHost");
        fs::create_directories(layout.home / ".config/chromium");
        fs::create_directories(layout.support);
    }

    // The lookup has its root inside the temporary folder and an empty search path, so a browser
    // installed on the machine running the tests cannot change a result. Programs may be added
    // under "root" after this call, because the commands look for them anew.
    BrowserExtensionCommands make() {
        return BrowserExtensionCommands(layout, desktop, BrowserLookup{folder_ / "root", {}});
    }

    testkit::TempFolder folder_;
    HostInstallLayout layout;
    RecordingDesktop desktop;
};

TEST_F(BrowserExtensionCommandsTest, StartUpRegistersTheBuiltInIdentifierAndReportsTheStatus) {
    auto commands = make();
    commands.ensureChromeBridge();
    EXPECT_EQ(commands.state().extensionId, HostInstaller::builtInExtensionId);
    EXPECT_EQ(desktop.saved, std::vector<std::string>{std::string(HostInstaller::builtInExtensionId)});
    EXPECT_TRUE(fs::exists(layout.home / ".config/chromium/NativeMessagingHosts/com.tavro.host.json"));
    // At start the sentence goes to hostRegistration and status stays empty; installHost() puts
    // its sentence in status instead.
    EXPECT_EQ(commands.state().hostRegistration, kRegisteredForChromium);
    EXPECT_EQ(commands.state().status, "");
    EXPECT_EQ(commands.state().chromeStatus, BrowserExtensionTexts::noFiles);
    EXPECT_FALSE(commands.state().chromeExtensionLoaded);

    fs::create_directories(layout.home / ".config/chromium/Default");
    // The bare identifier is enough, as the check looks for its text and does not need valid JSON
    // around it.
    std::ofstream(layout.home / ".config/chromium/Default/Secure Preferences") << HostInstaller::builtInExtensionId;
    commands.refreshChromeStatus();
    EXPECT_EQ(commands.state().chromeStatus, BrowserExtensionTexts::found);
    EXPECT_TRUE(commands.state().chromeExtensionLoaded);
}

TEST_F(BrowserExtensionCommandsTest, OneStatusCheckAtATimeAndAStaleOneRunsAgain) {
    auto commands = make();
    // The value returned is the identifier the check is made for. It has to be handed back to
    // finishChromeStatusCheck(), which compares it with the identifier in the state at that time.
    const auto first = commands.beginChromeStatusCheck();
    ASSERT_TRUE(first);
    EXPECT_FALSE(commands.beginChromeStatusCheck());
    // Changing the identifier between begin and finish is what makes the first answer stale. Its
    // {true, true} is then dropped, and the true returned asks for another check. Finishing also
    // frees the place, or the second begin would be refused.
    commands.state().extensionId = "abcdefghijklmnopabcdefghijklmnop";
    EXPECT_TRUE(commands.finishChromeStatusCheck(*first, {true, true}));  // stale: check again
    EXPECT_FALSE(commands.state().chromeExtensionLoaded);
    const auto second = commands.beginChromeStatusCheck();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "abcdefghijklmnopabcdefghijklmnop");
    EXPECT_FALSE(commands.finishChromeStatusCheck(*second, {true, true}));
    EXPECT_TRUE(commands.state().chromeExtensionLoaded);
}

TEST_F(BrowserExtensionCommandsTest, InstallHostReportsAnInvalidIdentifierAndOpensABrowserOtherwise) {
    auto commands = make();
    // Chromium's identifiers are 32 letters from a to p, so this one fails by its length and by
    // its letter q. It is refused before anything is saved.
    commands.state().extensionId = "qqqq";
    EXPECT_FALSE(commands.installHost());
    EXPECT_EQ(commands.state().status, "invalid extension id");
    EXPECT_TRUE(desktop.saved.empty());

    // An empty identifier stands for the built-in one. The result is true although no browser
    // could be opened, because it tells of the registration alone.
    commands.state().extensionId = "";
    EXPECT_TRUE(commands.installHost());
    EXPECT_EQ(commands.state().status,
              kRegisteredForChromium + " " + std::string(BrowserExtensionTexts::noBrowserFound));
    // With no search path, Brave is found at its usual place under the root. The program alone is
    // enough for it to be registered too, though it has no settings folder yet.
    writeProgram(folder_ / "root/usr/bin/brave-browser");
    EXPECT_TRUE(commands.installHost());
    // One entry after two calls: the first installHost() found no program and never reached the
    // desktop.
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"Brave"});
    EXPECT_EQ(commands.state().status, "Host registered for " + std::string(HostInstaller::builtInExtensionId) +
                                           " in Chromium and Brave. Opened Brave.");

    commands.openBrowserNamed("Edge");
    EXPECT_EQ(commands.state().status, "Edge was not found on the search path.");
    commands.openBrowserNamed("Brave");
    EXPECT_EQ(commands.state().status, "Brave is open.");
}

TEST_F(BrowserExtensionCommandsTest, SetupWithoutExtensionFilesFailsAndClearsItsMark) {
    auto commands = make();
    // Nothing was placed for staging to copy, so this ends early. The mark must still be cleared,
    // or the beginSetup() below would be refused.
    commands.setupBrowserExtension(BrowserSetupPresentationHost::settingsWindow);
    EXPECT_EQ(commands.state().status, BrowserExtensionTexts::filesMissing);
    EXPECT_FALSE(commands.state().isSettingUpBrowserExtension);
    EXPECT_FALSE(commands.state().showBrowserSetupSheet);

    ASSERT_TRUE(commands.beginSetup());
    EXPECT_FALSE(commands.beginSetup());  // one at a time
    // The browser names are taken as given: Firefox appears in the sentence although this home has
    // none. The "staged" folder is never created either, since it is only passed on to be
    // revealed.
    commands.finishSetup(BrowserSetupPresentationHost::settingsWindow,
                         BrowserExtensionCommands::StagedSetup{folder_ / "staged", {"Chromium", "Firefox"}});
    EXPECT_FALSE(commands.state().isSettingUpBrowserExtension);
    EXPECT_EQ(desktop.copied, std::vector<std::string>{"chrome://extensions"});
    // The setup says where the host went, then what it copied.
    const std::string registered =
        "Host registered for " + std::string(HostInstaller::builtInExtensionId) + " in Chromium and Firefox.";
    EXPECT_EQ(commands.state().hostRegistration, registered);
    EXPECT_EQ(commands.state().status, registered + " Copied chrome://extensions.");
    EXPECT_EQ(desktop.revealed, std::vector<fs::path>{folder_ / "staged"});
    // Shown in the settings window only, and only it dismisses it.
    EXPECT_TRUE(commands.browserSetupSheetShown(BrowserSetupPresentationHost::settingsWindow));
    EXPECT_FALSE(commands.browserSetupSheetShown(BrowserSetupPresentationHost::mainWindow));
    commands.setBrowserSetupSheetShown(BrowserSetupPresentationHost::mainWindow, false);
    EXPECT_TRUE(commands.browserSetupSheetShown(BrowserSetupPresentationHost::settingsWindow));
    commands.setBrowserSetupSheetShown(BrowserSetupPresentationHost::settingsWindow, false);
    EXPECT_FALSE(commands.state().showBrowserSetupSheet);

    desktop.copyWorks = false;
    commands.copyBrowserExtensionsURL("brave://extensions");
    EXPECT_EQ(commands.state().status, "Could not copy brave://extensions.");
}

TEST_F(BrowserExtensionCommandsTest, ABrowserThatWouldNotStartIsSaidSo) {
    auto commands = make();
    writeProgram(folder_ / "root/usr/bin/chromium");
    // The program exists and is found, so the failure comes from the desktop and not from the
    // lookup.
    desktop.openWorks = false;
    commands.openBrowserNamed("Chromium");
    EXPECT_EQ(desktop.opened, std::vector<std::string>{"Chromium"});
    EXPECT_EQ(commands.state().status, "Chromium could not be started.");
    // Registration still succeeds; only the browser is not said to be open.
    EXPECT_TRUE(commands.installHost());
    EXPECT_EQ(commands.state().status, kRegisteredForChromium + " Chromium could not be started.");
}

// A home folder without any browser: nothing is made in it, the start says
// so where the browser views read it, and "install host" says so too.
TEST_F(BrowserExtensionCommandsTest, WithoutABrowserNothingIsMadeAndTheSentenceSaysNoneWasFound) {
    // Removes the Chromium folder the fixture made, the only sign of a browser in this home.
    fs::remove_all(layout.home);
    fs::create_directories(layout.home);
    auto commands = make();
    commands.ensureChromeBridge();
    EXPECT_EQ(commands.state().hostRegistration, BrowserExtensionTexts::noBrowserForHost);
    EXPECT_EQ(commands.state().status, "");
    EXPECT_TRUE(fs::is_empty(layout.home));

    // False here, because without any browser no manifest was written. No attempt to open one
    // follows.
    EXPECT_FALSE(commands.installHost());
    EXPECT_EQ(commands.state().status, BrowserExtensionTexts::noBrowserForHost);
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(fs::is_empty(layout.home));
}

// Browsers found by their programs on the search path get owner-only
// folders made for them; one whose folder cannot be made (a file in its
// place) is left out of the sentence.
TEST_F(BrowserExtensionCommandsTest, ABrowserFolderThatCannotBeMadeIsLeftOutOfTheSentence) {
    // Chromium's folder goes as well, which leaves only the three browsers found by their
    // programs.
    fs::remove_all(layout.home);
    fs::create_directories(layout.home / ".config");
    for (const char* program : {"brave-browser", "opera", "firefox"}) writeProgram(folder_ / "root/opt/bin" / program);
    // Opera is still found, but a plain file stands where its settings folder would be made. That
    // one failure does not stop the others, and the result stays true.
    std::ofstream(layout.home / ".config/opera") << "not a folder";
    auto commands = BrowserExtensionCommands(layout, desktop, BrowserLookup{folder_ / "root", {"/opt/bin"}});
    EXPECT_TRUE(commands.installHost());
    EXPECT_EQ(commands.state().status, "Host registered for " + std::string(HostInstaller::builtInExtensionId) +
                                           " in Brave and Firefox. Opened Brave.");
    EXPECT_EQ(testkit::manifestFoldersUnder(layout.home),
              (std::vector<std::string>{".config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                                        ".mozilla/native-messaging-hosts"}));
    // Every level made on the way must be owner-only, not just the last. ".config" is not listed
    // because the test made it itself. The mask keeps the nine ordinary permission bits and drops
    // the special ones.
    for (const char* made : {".config/BraveSoftware", ".config/BraveSoftware/Brave-Browser",
                             ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts", ".mozilla",
                             ".mozilla/native-messaging-hosts"})
        EXPECT_EQ(fs::status(layout.home / made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
}

}  // namespace
}  // namespace tavro
