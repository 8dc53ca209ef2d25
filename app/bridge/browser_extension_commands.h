#pragma once
// The browser-extension commands of the central model: register the
// native-messaging host for the extension identifier, stage the extension
// shipped with the application, tell whether a browser profile has it, open
// a browser, copy a browser's extensions-page address, reveal the staged
// folder, and say which window shows the setup sheet.
//
// The state they change is BrowserExtensionState, which the model
// publishes. Each slow step is split off as a static `...Work` function
// that only reads the layout and a copy of the identifier: the model runs
// it on a worker thread and hands its result to the matching `finish...`
// on its own thread. The combined forms (ensureChromeBridge(),
// refreshChromeStatus(), setupBrowserExtension()) run both steps in a row
// for callers without a worker, and for tests.
//
// Every failure ends as one sentence in `status`; nothing is thrown.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/bridge/browser_profile_probe.h"
#include "app/bridge/host_installer.h"

namespace tavro {

enum class BrowserSetupPresentationHost { mainWindow, settingsWindow };

struct BrowserExtensionState {
    std::string extensionId;
    std::string status;
    std::string chromeStatus = "Checking Chrome\u2026";
    bool chromeExtensionLoaded = false;
    bool isSettingUpBrowserExtension = false;
    bool showBrowserSetupSheet = false;
    BrowserSetupPresentationHost browserSetupHost = BrowserSetupPresentationHost::mainWindow;
    // The identifier a status check runs for; absent when none runs.
    std::optional<std::string> chromeStatusCheck;
    // What the last registration of the host did, as a sentence: the
    // browsers it was written for, or that no browser was found. Empty
    // until one finished.
    std::string hostRegistration;
};

// What the commands need of the desktop; the application passes its Qt
// implementation, tests a recorder.
class BrowserExtensionDesktop {
public:
    virtual ~BrowserExtensionDesktop() = default;
    // Starts the browser's program and answers whether it was seen running
    // (or handing itself to a copy already running); false when it could
    // not be started or ended at once. Any thread; it may wait a moment.
    virtual bool openBrowser(const NativeHostLocations::BrowserApp& browser) = 0;
    // Replaces the clipboard's text; false when it refused.
    virtual bool copyText(const std::string& text) = 0;
    virtual void revealFolder(const std::filesystem::path& folder) = 0;
    virtual void bringToFront() = 0;
    // Saves the identifier under "extensionId" in the settings.
    virtual void saveExtensionId(const std::string& extensionId) = 0;
};

namespace BrowserExtensionTexts {
inline constexpr std::string_view found = "Extension found. Open its popup to check the app connection.";
inline constexpr std::string_view notLoaded =
    "Extension not loaded yet. Load unpacked in Chrome, Chromium, Brave, or Edge.";
inline constexpr std::string_view noFiles = "Extension files not found next to the app.";
inline constexpr std::string_view preparing = "Preparing browser extension\u2026";
inline constexpr std::string_view filesMissing =
    "Extension files were not found next to the app. Reinstall the Tavro package, or keep the extension folder "
    "beside your build of Tavro, and try again.";
inline constexpr std::string_view checking = "Checking Chrome\u2026";
inline constexpr std::string_view noBrowserFound =
    "No Chromium-based browser was found on the search path; start one to load the extension.";
// "<name> is open.", "<name> was not found on the search path.", and when
// the program would not start or ended at once, "<name> could not be
// started."
std::string browserOpened(std::string_view name);
std::string browserMissing(std::string_view name);
std::string browserNotStarted(std::string_view name);
inline constexpr std::string_view noBrowserForHost =
    "No browser was found (no browser settings folder in the home folder and no browser program on the search "
    "path), so the host is not registered yet; Tavro registers it when it starts after a browser is installed.";
// "Host registered for <id> in Chrome, Chromium, and Firefox." with the
// browsers whose manifests were written, or noBrowserForHost when there
// were none.
std::string hostRegistered(std::string_view extensionId, const std::vector<std::string>& browsers);
}  // namespace BrowserExtensionTexts

class BrowserExtensionCommands {
public:
    // A failure's sentence, or absent on success.
    using WorkResult = std::optional<std::string>;
    // A registration of the host: its failure, or the browsers it was
    // written for (none when no browser was found).
    struct Registration {
        WorkResult failure;
        std::vector<std::string> registeredIn;
    };
    // A setup that went through: the staged folder and the browsers the
    // host was registered with.
    struct StagedSetup {
        std::filesystem::path folder;
        std::vector<std::string> registeredIn;
    };
    // The staged setup on success, else the failure's sentence.
    using SetupResult = std::variant<StagedSetup, std::string>;
    // What a status check found: the extension in a profile, and whether
    // extension files are there to load at all.
    struct StatusAnswer {
        bool found = false;
        bool filesPresent = false;
    };
    // Starts a browser and answers whether it was seen running; the
    // model's runs on a worker.
    using BrowserLauncher = std::function<bool(const NativeHostLocations::BrowserApp&)>;
    // A browser looked up by name and, when found, started.
    struct BrowserOpening {
        std::optional<NativeHostLocations::BrowserApp> browser;
        bool started = false;
    };
    // A host registration and the first installed browser with whether it
    // started.
    struct InstallHostResult : Registration {
        BrowserOpening opening;
    };

    // `browsers` says where the browsers' programs are looked for.
    BrowserExtensionCommands(HostInstallLayout layout, BrowserExtensionDesktop& desktop, BrowserLookup browsers = {});

    BrowserExtensionState& state() { return state_; }
    const BrowserExtensionState& state() const { return state_; }
    const HostInstallLayout& layout() const { return layout_; }
    const BrowserLookup& browserLookup() const { return browsers_; }
    // What the status checks keep of the profiles' files between ticks.
    const std::shared_ptr<BrowserProfileProbe>& profileProbe() const { return probe_; }

    // How the commands that end with a status check (setup, registration)
    // start it: by default the combined refreshChromeStatus() on this
    // thread; the model passes its own, which checks on a worker.
    void setStatusCheckStarter(std::function<void()> starter) { statusCheckStarter_ = std::move(starter); }

    // At start-up, once the sockets listen: stores the effective identifier,
    // stages the extension (failures silent) and registers the host with
    // the browsers that are here (HostInstaller::writeManifest); a failure
    // goes to `status`, what was done to `hostRegistration`.
    void ensureChromeBridge();
    static Registration ensureChromeBridgeWork(const HostInstallLayout& layout, const BrowserLookup& browsers,
                                               const std::string& extensionId);
    void finishEnsureChromeBridge(const Registration& result);

    // The user's "install host": registers and opens the first installed
    // browser. False (with the sentence in `status`) when registering
    // failed or found no browser.
    bool installHost();
    // The same in two steps: beginInstallHost() normalises the identifier
    // (written back) and answers it; the work registers and starts the
    // first installed browser; finishInstallHost() says how it went.
    std::string beginInstallHost();
    static InstallHostResult installHostWork(const HostInstallLayout& layout, const BrowserLookup& browsers,
                                             const std::string& extensionId, const BrowserLauncher& launch);
    bool finishInstallHost(const InstallHostResult& result);

    // At most one check at a time; a check whose identifier went stale
    // runs again. beginChromeStatusCheck() answers the identifier to check
    // (absent: one runs already).
    void refreshChromeStatus();
    std::optional<std::string> beginChromeStatusCheck();
    static StatusAnswer chromeStatusWork(const HostInstallLayout& layout, BrowserProfileProbe& probe,
                                         const std::string& extensionId);
    // True when a new check should start (the identifier changed meanwhile).
    bool finishChromeStatusCheck(const std::string& checkedId, const StatusAnswer& answer);

    // One setup at a time: beginSetup answers the identifier to set up, or
    // absent while another runs.
    void setupBrowserExtension(BrowserSetupPresentationHost from);
    std::optional<std::string> beginSetup();
    static SetupResult setupWork(const HostInstallLayout& layout, const BrowserLookup& browsers,
                                 const std::string& extensionId);
    void finishSetup(BrowserSetupPresentationHost from, const SetupResult& result);

    // Starts the installed browser of that exact name and says so; a
    // browser that is not installed, or whose program would not start, is
    // said instead. openBrowserWork() is the look-up and the start, for a
    // worker.
    void openBrowserNamed(std::string_view name);
    static std::optional<NativeHostLocations::BrowserApp> findBrowser(const BrowserLookup& browsers,
                                                                      std::string_view name);
    static BrowserOpening openBrowserWork(const BrowserLookup& browsers, std::string_view name,
                                          const BrowserLauncher& launch);
    void finishOpenBrowser(std::string_view name, const BrowserOpening& opening);

    void copyBrowserExtensionsURL(const std::string& address);

    // Shows the staged folder (staging it again when it is gone), else the
    // installation's extension files; says when there are none.
    // revealWork() finds the folder, for a worker.
    void revealStagedExtensionFolder();
    static std::optional<std::filesystem::path> revealWork(const HostInstallLayout& layout);
    void finishReveal(const std::optional<std::filesystem::path>& folder);

    // The setup sheet's binding for one window: shown only in the window
    // that asked, dismissed only by it.
    bool browserSetupSheetShown(BrowserSetupPresentationHost window) const;
    void setBrowserSetupSheetShown(BrowserSetupPresentationHost window, bool shown);

private:
    std::string effectiveId() const { return HostInstaller::effectiveExtensionId(state_.extensionId); }
    void setChromeStatus(const StatusAnswer& answer);
    void startStatusCheck();

    HostInstallLayout layout_;
    BrowserExtensionDesktop& desktop_;
    BrowserLookup browsers_;
    std::shared_ptr<BrowserProfileProbe> probe_ = std::make_shared<BrowserProfileProbe>();
    std::function<void()> statusCheckStarter_;
    BrowserExtensionState state_;
};

}  // namespace tavro
