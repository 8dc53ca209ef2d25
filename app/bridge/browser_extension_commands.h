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
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/bridge/host_installer.h"

namespace tavro {

enum class BrowserSetupPresentationHost { mainWindow, settingsWindow };

struct BrowserExtensionState {
    std::string extensionId;
    std::string status;
    std::string chromeStatus;
    bool chromeExtensionLoaded = false;
    bool isSettingUpBrowserExtension = false;
    bool showBrowserSetupSheet = false;
    BrowserSetupPresentationHost browserSetupHost = BrowserSetupPresentationHost::mainWindow;
    // The identifier a status check runs for; absent when none runs.
    std::optional<std::string> chromeStatusCheck;
};

// What the commands need of the desktop; the application passes its Qt
// implementation, tests a recorder.
class BrowserExtensionDesktop {
public:
    virtual ~BrowserExtensionDesktop() = default;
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
inline constexpr std::string_view notLoaded = "Extension not loaded yet. Load unpacked in Chrome, Brave, Arc, or Edge.";
inline constexpr std::string_view noFiles = "Extension files not found next to the app.";
inline constexpr std::string_view preparing = "Preparing browser extension\u2026";
inline constexpr std::string_view filesMissing =
    "Extension files were not found next to the app. Reinstall Tavro Media and try again.";
}  // namespace BrowserExtensionTexts

class BrowserExtensionCommands {
public:
    // A failure's sentence, or absent on success.
    using WorkResult = std::optional<std::string>;
    // The staged folder on success, else the failure's sentence.
    using SetupResult = std::variant<std::filesystem::path, std::string>;

    // `browserRoot` prefixes the browsers' program paths (tests).
    BrowserExtensionCommands(HostInstallLayout layout, BrowserExtensionDesktop& desktop,
                             std::filesystem::path browserRoot = "/");

    BrowserExtensionState& state() { return state_; }
    const BrowserExtensionState& state() const { return state_; }
    const HostInstallLayout& layout() const { return layout_; }

    // At start-up, once the sockets listen: stores the effective identifier,
    // stages the extension (failures silent) and registers the host.
    void ensureChromeBridge();
    static WorkResult ensureChromeBridgeWork(const HostInstallLayout& layout, const std::string& extensionId);
    void finishEnsureChromeBridge(const WorkResult& result);

    // The user's "install host": registers and opens the first installed
    // browser. False (with the failure in `status`) when registering failed.
    bool installHost();

    // At most one check at a time; a check whose identifier went stale
    // runs again. beginChromeStatusCheck() answers the identifier to check
    // (absent: one runs already).
    void refreshChromeStatus();
    std::optional<std::string> beginChromeStatusCheck();
    // True when a new check should start (the identifier changed meanwhile).
    bool finishChromeStatusCheck(const std::string& checkedId, bool found);

    // One setup at a time: beginSetup answers the identifier to set up, or
    // absent while another runs.
    void setupBrowserExtension(BrowserSetupPresentationHost from);
    std::optional<std::string> beginSetup();
    static SetupResult setupWork(const HostInstallLayout& layout, const std::string& extensionId);
    void finishSetup(BrowserSetupPresentationHost from, const SetupResult& result);

    void openBrowserNamed(std::string_view name);
    void copyBrowserExtensionsURL(const std::string& address);
    void revealStagedExtensionFolder();

    // The setup sheet's binding for one window: shown only in the window
    // that asked, dismissed only by it.
    bool browserSetupSheetShown(BrowserSetupPresentationHost window) const;
    void setBrowserSetupSheetShown(BrowserSetupPresentationHost window, bool shown);

private:
    std::string effectiveId() const { return HostInstaller::effectiveExtensionId(state_.extensionId); }
    void setChromeStatus(bool found);

    HostInstallLayout layout_;
    BrowserExtensionDesktop& desktop_;
    std::filesystem::path browserRoot_;
    BrowserExtensionState state_;
};

}  // namespace tavro
