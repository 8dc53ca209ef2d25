/*
 * Carries out the browser-extension requests and leaves each outcome as sentences and flags in
 * state_. A request runs as up to three steps: a begin function fixes the identifier and may
 * refuse a second run, a static work function does the slow part from its arguments alone, and a
 * finish function writes state_ and calls the desktop. The finish functions rely on what their
 * begin left in state_, so the two must be paired. Setup and both ways of registering the host end
 * by starting a status check, which fills the separate chromeStatus.
 */
#include "app/bridge/browser_extension_commands.h"

#include <exception>

#include "core/model/engine_error.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// An EngineError carries its sentence in message(); other exceptions, such as those of
// std::filesystem, offer only what().
std::string failureText(const std::exception& error) {
    if (const auto* engine = dynamic_cast<const EngineError*>(&error)) return engine->message();
    return error.what();
}

// Registers the host with the browsers that are here; a failure (the host
// program missing, an identifier refused, no browser folder writable)
// becomes its sentence.
BrowserExtensionCommands::Registration registerHost(const HostInstallLayout& layout, const BrowserLookup& browsers,
                                                    const std::string& extensionId) {
    // Read failure before registeredIn: the list is empty after a failure too, and only without a
    // failure does empty mean that no browser was found.
    BrowserExtensionCommands::Registration result;
    try {
        // bundledHostPath() is evaluated as an argument, so a missing host program throws before
        // writeManifest() starts and no manifest is touched.
        result.registeredIn =
            HostInstaller::writeManifest(layout, extensionId, HostInstaller::bundledHostPath(layout), browsers);
    } catch (const std::exception& error) {
        result.failure = failureText(error);
    }
    return result;
}

}  // namespace

std::string BrowserExtensionTexts::browserOpened(std::string_view name) { return std::string(name) + " is open."; }

std::string BrowserExtensionTexts::browserMissing(std::string_view name) {
    return std::string(name) + " was not found on the search path.";
}

// One browser gives " in A.", two give " in A and B.", three give " in A, B, and C.". The test for
// i == 0 comes first, so a lone browser never reaches the branch that writes "and".
std::string BrowserExtensionTexts::hostRegistered(std::string_view extensionId, const std::vector<std::string>& browsers) {
    if (browsers.empty()) return std::string(noBrowserForHost);
    std::string text = "Host registered for " + std::string(extensionId);
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        if (i == 0)
            text += " in ";
        else if (i + 1 < browsers.size())
            text += ", ";
        else
            text += browsers.size() > 2 ? ", and " : " and ";
        text += browsers[i];
    }
    return text + ".";
}

std::string BrowserExtensionTexts::browserNotStarted(std::string_view name) {
    return std::string(name) + " could not be started.";
}

// The desktop is held by reference and must outlive this object; the layout and the browser
// look-up are owned here.
BrowserExtensionCommands::BrowserExtensionCommands(HostInstallLayout layout, BrowserExtensionDesktop& desktop,
                                                   BrowserLookup browsers)
    : layout_(std::move(layout)), desktop_(desktop), browsers_(std::move(browsers)) {}

// Without a starter the check is complete when this returns; with one it may still be running, so
// callers must not read chromeStatus as fresh afterwards.
void BrowserExtensionCommands::startStatusCheck() {
    if (statusCheckStarter_)
        statusCheckStarter_();
    else
        refreshChromeStatus();
}

// The identifier is saved before registration is tried and so is kept even when that fails,
// whereas installing and setup save it only after success.
void BrowserExtensionCommands::ensureChromeBridge() {
    state_.extensionId = effectiveId();
    desktop_.saveExtensionId(state_.extensionId);
    finishEnsureChromeBridge(ensureChromeBridgeWork(layout_, browsers_, state_.extensionId));
}

BrowserExtensionCommands::Registration BrowserExtensionCommands::ensureChromeBridgeWork(
    const HostInstallLayout& layout, const BrowserLookup& browsers, const std::string& extensionId) {
    try {
        // The returned folder is dropped, so an installation without extension files, which gives
        // an empty optional and no exception, passes as quietly as a thrown error. Registration
        // goes on in both cases.
        HostInstaller::stageBundledExtension(layout, false);
    } catch (...) {
        // A stale staged copy still loads; the setup command reports it.
    }
    return registerHost(layout, browsers, extensionId);
}

void BrowserExtensionCommands::finishEnsureChromeBridge(const Registration& result) {
    // The start says only what went wrong; where the host went is kept for
    // the browser views.
    if (result.failure)
        state_.status = *result.failure;
    else
        state_.hostRegistration = BrowserExtensionTexts::hostRegistered(state_.extensionId, result.registeredIn);
    // The check follows a failed registration too, because it looks at profiles and extension
    // files and does not depend on the host.
    startStatusCheck();
}

bool BrowserExtensionCommands::installHost() {
    const std::string id = beginInstallHost();
    return finishInstallHost(installHostWork(layout_, browsers_, id, [this](const NativeHostLocations::BrowserApp& b) {
        return desktop_.openBrowser(b);
    }));
}

// The identifier is written back because finishInstallHost() takes it from state_; the work's
// result does not carry it.
std::string BrowserExtensionCommands::beginInstallHost() {
    state_.extensionId = effectiveId();
    return state_.extensionId;
}

BrowserExtensionCommands::InstallHostResult BrowserExtensionCommands::installHostWork(const HostInstallLayout& layout,
                                                                                     const BrowserLookup& browsers,
                                                                                     const std::string& extensionId,
                                                                                     const BrowserLauncher& launch) {
    InstallHostResult result;
    // InstallHostResult derives from Registration, so the cast assigns just that base part and
    // leaves opening at its defaults: no browser, not started.
    static_cast<Registration&>(result) = registerHost(layout, browsers, extensionId);
    if (result.failure) return result;
    const auto installed = HostInstaller::installedBrowserApps(browsers);
    // Only the first browser is started, in the order that installedBrowserApps() lists them.
    // Testing launch first matters because calling an empty std::function throws; without a
    // launcher started is simply false.
    if (!installed.empty()) {
        result.opening.browser = installed.front();
        result.opening.started = launch && launch(installed.front());
    }
    return result;
}

bool BrowserExtensionCommands::finishInstallHost(const InstallHostResult& result) {
    if (result.failure) {
        state_.status = *result.failure;
        return false;
    }
    // A result without a failure means that writeManifest() accepted the identifier, so it is
    // saved even when no browser was found.
    desktop_.saveExtensionId(state_.extensionId);
    startStatusCheck();
    const std::string registered = BrowserExtensionTexts::hostRegistered(state_.extensionId, result.registeredIn);
    state_.hostRegistration = registered;
    if (result.registeredIn.empty()) {
        // Nothing was found to register with, so there is nothing to open
        // either.
        state_.status = registered;
        return false;
    }
    // Registration can succeed with no program to open, for instance when a browser's profile
    // folder exists but its program is not on the search path. That still counts as success.
    const auto& opening = result.opening;
    if (!opening.browser)
        state_.status = registered + " " + std::string(BrowserExtensionTexts::noBrowserFound);
    else if (opening.started)
        state_.status = registered + " Opened " + opening.browser->name + ".";
    else
        state_.status = registered + " " + BrowserExtensionTexts::browserNotStarted(opening.browser->name);
    return true;
}

// finishChromeStatusCheck() answers true when the identifier changed while the work ran, and the
// loop then starts over with the new one. An absent identifier means another check holds the slot,
// which ends the loop at once.
void BrowserExtensionCommands::refreshChromeStatus() {
    for (;;) {
        const auto id = beginChromeStatusCheck();
        if (!id) return;
        if (!finishChromeStatusCheck(*id, chromeStatusWork(layout_, *probe_, *id))) return;
    }
}

BrowserExtensionCommands::StatusAnswer BrowserExtensionCommands::chromeStatusWork(const HostInstallLayout& layout,
                                                                                 BrowserProfileProbe& probe,
                                                                                 const std::string& extensionId) {
    StatusAnswer answer;
    answer.found = probe.hasExtension(layout, extensionId);
    // A found extension counts as having files without a look at the disk; otherwise
    // extensionFolder() decides between the "not loaded" and "no files" sentences.
    answer.filesPresent = answer.found || HostInstaller::extensionFolder(layout).has_value();
    return answer;
}

// chromeStatusCheck is both the lock and the record of what is being checked. It stays taken until
// finishChromeStatusCheck() empties it, so a begin without its finish would block later checks.
std::optional<std::string> BrowserExtensionCommands::beginChromeStatusCheck() {
    if (state_.chromeStatusCheck) return std::nullopt;
    state_.chromeStatusCheck = effectiveId();
    return state_.chromeStatusCheck;
}

bool BrowserExtensionCommands::finishChromeStatusCheck(const std::string& checkedId, const StatusAnswer& answer) {
    // The slot is freed before the comparison, so that a caller told to start again can begin at
    // once.
    state_.chromeStatusCheck.reset();
    // An outdated answer is dropped and the shown status stays as it was. Comparing effective
    // identifiers means that an edit which normalises to the same one does not discard the answer.
    if (effectiveId() != checkedId) return true;
    setChromeStatus(answer);
    return false;
}

void BrowserExtensionCommands::setChromeStatus(const StatusAnswer& answer) {
    state_.chromeExtensionLoaded = answer.found;
    if (answer.found)
        state_.chromeStatus = BrowserExtensionTexts::found;
    else
        state_.chromeStatus = answer.filesPresent ? BrowserExtensionTexts::notLoaded : BrowserExtensionTexts::noFiles;
}

void BrowserExtensionCommands::setupBrowserExtension(BrowserSetupPresentationHost from) {
    const auto id = beginSetup();
    if (!id) return;
    finishSetup(from, setupWork(layout_, browsers_, *id));
}

std::optional<std::string> BrowserExtensionCommands::beginSetup() {
    // The flag set below is cleared by finishSetup(), which must therefore run whatever the work
    // returned.
    if (state_.isSettingUpBrowserExtension) return std::nullopt;
    state_.extensionId = effectiveId();
    state_.isSettingUpBrowserExtension = true;
    state_.status = BrowserExtensionTexts::preparing;
    return state_.extensionId;
}

// Staging comes first, so missing or unstageable files end the setup before any host manifest is
// written. Unlike at start-up, a staging failure is final here.
BrowserExtensionCommands::SetupResult BrowserExtensionCommands::setupWork(const HostInstallLayout& layout,
                                                                         const BrowserLookup& browsers,
                                                                         const std::string& extensionId) {
    std::optional<fs::path> staged;
    try {
        staged = HostInstaller::stageBundledExtension(layout, false);
    } catch (const std::exception& error) {
        return failureText(error);
    }
    // filesMissing is a string_view, which does not convert to std::string implicitly, so the
    // variant needs the explicit construction.
    if (!staged) return std::string(BrowserExtensionTexts::filesMissing);
    Registration registration = registerHost(layout, browsers, extensionId);
    if (registration.failure) return std::move(*registration.failure);
    return StagedSetup{std::move(*staged), std::move(registration.registeredIn)};
}

void BrowserExtensionCommands::finishSetup(BrowserSetupPresentationHost from, const SetupResult& result) {
    if (const auto* failure = std::get_if<std::string>(&result)) {
        state_.status = *failure;
    } else {
        const auto& setup = std::get<StagedSetup>(result);
        desktop_.saveExtensionId(state_.extensionId);
        state_.hostRegistration = BrowserExtensionTexts::hostRegistered(state_.extensionId, setup.registeredIn);
        copyBrowserExtensionsURL("chrome://extensions");
        // Where the host went comes first, then what was copied.
        state_.status = state_.hostRegistration + " " + state_.status;
        desktop_.revealFolder(setup.folder);
        state_.browserSetupHost = from;
        state_.showBrowserSetupSheet = true;
        desktop_.bringToFront();
        startStatusCheck();
    }
    // Cleared on both paths and last, so a second setup is refused until the desktop calls above
    // are done.
    state_.isSettingUpBrowserExtension = false;
}

void BrowserExtensionCommands::openBrowserNamed(std::string_view name) {
    finishOpenBrowser(name, openBrowserWork(browsers_, name, [this](const NativeHostLocations::BrowserApp& b) {
                          return desktop_.openBrowser(b);
                      }));
}

BrowserExtensionCommands::BrowserOpening BrowserExtensionCommands::openBrowserWork(const BrowserLookup& browsers,
                                                                                   std::string_view name,
                                                                                   const BrowserLauncher& launch) {
    BrowserOpening opening;
    opening.browser = findBrowser(browsers, name);
    // Without a browser, started stays false; finishOpenBrowser() tests browser first, so a
    // missing browser is not reported as one that failed to start.
    if (opening.browser) opening.started = launch && launch(*opening.browser);
    return opening;
}

// The browsers are looked up anew on each call, so one installed meanwhile is found. The match is
// exact: "Chrome" finds neither "chrome" nor "Chrome Beta".
std::optional<NativeHostLocations::BrowserApp> BrowserExtensionCommands::findBrowser(const BrowserLookup& browsers,
                                                                                     std::string_view name) {
    for (const auto& browser : HostInstaller::installedBrowserApps(browsers)) {
        if (browser.name == name) return browser;
    }
    return std::nullopt;
}

void BrowserExtensionCommands::finishOpenBrowser(std::string_view name, const BrowserOpening& opening) {
    if (!opening.browser)
        state_.status = BrowserExtensionTexts::browserMissing(name);
    else if (opening.started)
        state_.status = BrowserExtensionTexts::browserOpened(name);
    else
        state_.status = BrowserExtensionTexts::browserNotStarted(name);
}

void BrowserExtensionCommands::copyBrowserExtensionsURL(const std::string& address) {
    state_.status = desktop_.copyText(address) ? "Copied " + address + "." : "Could not copy " + address + ".";
}

void BrowserExtensionCommands::revealStagedExtensionFolder() { finishReveal(revealWork(layout_)); }

std::optional<fs::path> BrowserExtensionCommands::revealWork(const HostInstallLayout& layout) {
    const fs::path staged = HostInstaller::stagedExtensionFolder(layout);
    // The error_code overload answers false for an unreadable path where the other would throw, so
    // the error itself need not be read.
    std::error_code error;
    // A staged copy with a manifest is used as it is, without staging again, so it can be shown
    // even when the installation's files are gone.
    if (fs::is_regular_file(staged / "manifest.json", error)) return staged;
    std::optional<fs::path> folder;
    try {
        folder = HostInstaller::stageBundledExtension(layout, false);
    } catch (...) {
        // What is left of an earlier staging, or the installation's files,
        // still serve.
    }
    if (!folder) folder = HostInstaller::extensionFolder(layout);
    return folder;
}

// On success status is left alone; only the missing folder produces a sentence.
void BrowserExtensionCommands::finishReveal(const std::optional<fs::path>& folder) {
    if (!folder) {
        state_.status = BrowserExtensionTexts::filesMissing;
        return;
    }
    desktop_.revealFolder(*folder);
}

bool BrowserExtensionCommands::browserSetupSheetShown(BrowserSetupPresentationHost window) const {
    return state_.showBrowserSetupSheet && state_.browserSetupHost == window;
}

// A true is ignored, since finishSetup() raises the sheet. A false from the window that did not
// ask changes nothing, so one window's binding cannot close the other's sheet.
void BrowserExtensionCommands::setBrowserSetupSheetShown(BrowserSetupPresentationHost window, bool shown) {
    if (!shown && state_.browserSetupHost == window) state_.showBrowserSetupSheet = false;
}

}  // namespace tavro
