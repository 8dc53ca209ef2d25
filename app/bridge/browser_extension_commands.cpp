#include "app/bridge/browser_extension_commands.h"

#include <exception>

#include "core/model/engine_error.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

std::string failureText(const std::exception& error) {
    if (const auto* engine = dynamic_cast<const EngineError*>(&error)) return engine->message();
    return error.what();
}

std::string registeredText(const std::string& id) {
    return "Host registered for " + id + " in Chrome, Brave, Arc, and Edge.";
}

}  // namespace

BrowserExtensionCommands::BrowserExtensionCommands(HostInstallLayout layout, BrowserExtensionDesktop& desktop,
                                                   fs::path browserRoot)
    : layout_(std::move(layout)), desktop_(desktop), browserRoot_(std::move(browserRoot)) {}

void BrowserExtensionCommands::ensureChromeBridge() {
    state_.extensionId = effectiveId();
    desktop_.saveExtensionId(state_.extensionId);
    finishEnsureChromeBridge(ensureChromeBridgeWork(layout_, state_.extensionId));
}

BrowserExtensionCommands::WorkResult BrowserExtensionCommands::ensureChromeBridgeWork(const HostInstallLayout& layout,
                                                                                     const std::string& extensionId) {
    try {
        HostInstaller::stageBundledExtension(layout, false);
    } catch (...) {
        // A stale staged copy still loads; the setup command reports it.
    }
    try {
        HostInstaller::writeManifest(layout, extensionId, HostInstaller::bundledHostPath(layout));
        return std::nullopt;
    } catch (const std::exception& error) {
        return failureText(error);
    }
}

void BrowserExtensionCommands::finishEnsureChromeBridge(const WorkResult& result) {
    if (result) state_.status = *result;
    refreshChromeStatus();
}

bool BrowserExtensionCommands::installHost() {
    state_.extensionId = effectiveId();
    try {
        HostInstaller::writeManifest(layout_, state_.extensionId, HostInstaller::bundledHostPath(layout_));
    } catch (const std::exception& error) {
        state_.status = failureText(error);
        return false;
    }
    desktop_.saveExtensionId(state_.extensionId);
    refreshChromeStatus();
    const auto browsers = HostInstaller::installedBrowserApps(browserRoot_);
    const bool opened = !browsers.empty() && desktop_.openBrowser(browsers.front());
    if (opened)
        state_.status = registeredText(state_.extensionId) + " Opened " + browsers.front().name + ".";
    else
        state_.status = registeredText(state_.extensionId) + " Open a Chromium browser from Applications.";
    return true;
}

void BrowserExtensionCommands::refreshChromeStatus() {
    for (;;) {
        const auto id = beginChromeStatusCheck();
        if (!id) return;
        if (!finishChromeStatusCheck(*id, HostInstaller::browserHasExtension(layout_, *id))) return;
    }
}

std::optional<std::string> BrowserExtensionCommands::beginChromeStatusCheck() {
    if (state_.chromeStatusCheck) return std::nullopt;
    state_.chromeStatusCheck = effectiveId();
    return state_.chromeStatusCheck;
}

bool BrowserExtensionCommands::finishChromeStatusCheck(const std::string& checkedId, bool found) {
    state_.chromeStatusCheck.reset();
    if (effectiveId() != checkedId) return true;
    setChromeStatus(found);
    return false;
}

void BrowserExtensionCommands::setChromeStatus(bool found) {
    state_.chromeExtensionLoaded = found;
    if (found)
        state_.chromeStatus = BrowserExtensionTexts::found;
    else
        state_.chromeStatus =
            HostInstaller::extensionFolder(layout_) ? BrowserExtensionTexts::notLoaded : BrowserExtensionTexts::noFiles;
}

void BrowserExtensionCommands::setupBrowserExtension(BrowserSetupPresentationHost from) {
    const auto id = beginSetup();
    if (!id) return;
    finishSetup(from, setupWork(layout_, *id));
}

std::optional<std::string> BrowserExtensionCommands::beginSetup() {
    if (state_.isSettingUpBrowserExtension) return std::nullopt;
    state_.extensionId = effectiveId();
    state_.isSettingUpBrowserExtension = true;
    state_.status = BrowserExtensionTexts::preparing;
    return state_.extensionId;
}

BrowserExtensionCommands::SetupResult BrowserExtensionCommands::setupWork(const HostInstallLayout& layout,
                                                                         const std::string& extensionId) {
    try {
        const auto staged = HostInstaller::stageBundledExtension(layout, false);
        if (!staged) throw EngineError::badManifest(std::string(BrowserExtensionTexts::filesMissing));
        HostInstaller::writeManifest(layout, extensionId, HostInstaller::bundledHostPath(layout));
        return *staged;
    } catch (const std::exception& error) {
        return failureText(error);
    }
}

void BrowserExtensionCommands::finishSetup(BrowserSetupPresentationHost from, const SetupResult& result) {
    if (const auto* failure = std::get_if<std::string>(&result)) {
        state_.status = *failure;
    } else {
        desktop_.saveExtensionId(state_.extensionId);
        copyBrowserExtensionsURL("chrome://extensions");
        desktop_.revealFolder(std::get<fs::path>(result));
        state_.browserSetupHost = from;
        state_.showBrowserSetupSheet = true;
        desktop_.bringToFront();
        refreshChromeStatus();
    }
    state_.isSettingUpBrowserExtension = false;
}

void BrowserExtensionCommands::openBrowserNamed(std::string_view name) {
    for (const auto& browser : HostInstaller::installedBrowserApps(browserRoot_)) {
        if (browser.name != name) continue;
        desktop_.openBrowser(browser);
        state_.status = std::string(name) + " is open.";
        return;
    }
    state_.status = std::string(name) + " is not in /Applications.";
}

void BrowserExtensionCommands::copyBrowserExtensionsURL(const std::string& address) {
    state_.status = desktop_.copyText(address) ? "Copied " + address + "." : "Could not copy " + address + ".";
}

void BrowserExtensionCommands::revealStagedExtensionFolder() {
    std::optional<fs::path> folder;
    const fs::path staged = HostInstaller::stagedExtensionFolder(layout_);
    std::error_code error;
    if (fs::is_regular_file(staged / "manifest.json", error)) {
        folder = staged;
    } else {
        try {
            folder = HostInstaller::stageBundledExtension(layout_, false);
        } catch (...) {
        }
        if (!folder) folder = HostInstaller::extensionFolder(layout_);
    }
    if (!folder) {
        state_.status = BrowserExtensionTexts::filesMissing;
        return;
    }
    desktop_.revealFolder(*folder);
}

bool BrowserExtensionCommands::browserSetupSheetShown(BrowserSetupPresentationHost window) const {
    return state_.showBrowserSetupSheet && state_.browserSetupHost == window;
}

void BrowserExtensionCommands::setBrowserSetupSheetShown(BrowserSetupPresentationHost window, bool shown) {
    if (!shown && state_.browserSetupHost == window) state_.showBrowserSetupSheet = false;
}

}  // namespace tavro
