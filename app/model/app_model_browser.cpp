// The browser-extension commands of the model: BrowserExtensionCommands
// does the deciding, this file moves its slow steps onto the worker pool
// and publishes what changed.

#include <tuple>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "core/update/public_urls.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Splits the slower browser-extension commands between two threads: the work runs on the worker
// pool, and finish calls, with a begin call before the work where there is one, run on the GUI
// thread. Those calls go through withBrowserCommands, which lends the command object the model's
// extension id and status, then copies eight fields back into state_ and announces if one differs.
// The workers are given copies of the layout, id and look-ups, so they never read state_.
// browserFields must list its fields in the same order as the "before" tuple it is compared with.
auto browserFields(const AppModelState& state) {
    return std::tie(state.extensionId, state.status, state.chromeStatus, state.chromeExtensionLoaded,
                    state.isSettingUpBrowserExtension, state.showBrowserSetupSheet, state.browserSetupHost,
                    state.hostRegistration);
}

}  // namespace

// Id and status are handed in because the model also changes them elsewhere; the other six fields
// only flow outward, so a value written straight into state_ for one of them is overwritten by the
// next command.
void AppModel::withBrowserCommands(const std::function<void(BrowserExtensionCommands&)>& command) {
    BrowserExtensionState& browser = browser_->state();
    browser.extensionId = state_.extensionId;
    browser.status = state_.status;
    // make_tuple copies the values. A tuple of references would follow the assignments below and
    // compare equal to itself, so nothing would ever be announced.
    const auto before = std::make_tuple(state_.extensionId, state_.status, state_.chromeStatus,
                                        state_.chromeExtensionLoaded, state_.isSettingUpBrowserExtension,
                                        state_.showBrowserSetupSheet, state_.browserSetupHost,
                                        state_.hostRegistration);
    command(*browser_);
    // The command may have started another (a status check) that already
    // published; what it left is read afresh.
    state_.extensionId = browser.extensionId;
    state_.status = browser.status;
    state_.chromeStatus = browser.chromeStatus;
    state_.chromeExtensionLoaded = browser.chromeExtensionLoaded;
    state_.isSettingUpBrowserExtension = browser.isSettingUpBrowserExtension;
    state_.showBrowserSetupSheet = browser.showBrowserSetupSheet;
    state_.browserSetupHost = browser.browserSetupHost;
    state_.hostRegistration = browser.hostRegistration;
    // The status timer's ticks redraw nothing while nothing changes.
    if (browserFields(state_) != before) announce();
}

// Setting the id already held announces nothing, so a view that writes back the text it was just
// shown cannot set off a round of redraws.
void AppModel::setExtensionId(std::string text) {
    if (state_.extensionId == text) return;
    state_.extensionId = std::move(text);
    announce();
}

void AppModel::refreshChromeStatus() {
    std::optional<std::string> id;
    withBrowserCommands([&id](BrowserExtensionCommands& commands) { id = commands.beginChromeStatusCheck(); });
    // Without an id there is no check to run, and no worker is started.
    if (!id) return;
    const HostInstallLayout layout = hostLayout_;
    // Fetched here on the GUI thread, so the worker uses the probe without going through browser_,
    // which the commands change.
    auto probe = browser_->profileProbe();
    inBackground(
        [layout, probe, id = *id] { return BrowserExtensionCommands::chromeStatusWork(layout, *probe, id); },
        [this, id = *id](BrowserExtensionCommands::StatusAnswer answer) {
            // finishChromeStatusCheck says whether another round is wanted. The new round starts
            // after withBrowserCommands has published this answer, and since it passes through the
            // pool and the event queue again, repeated rounds do not deepen the call stack.
            bool again = false;
            withBrowserCommands([&](BrowserExtensionCommands& commands) {
                again = commands.finishChromeStatusCheck(id, answer);
            });
            if (again) refreshChromeStatus();
        });
}

void AppModel::setupBrowserExtension(BrowserSetupPresentationHost from, std::function<void()> done) {
    std::optional<std::string> id;
    withBrowserCommands([&id](BrowserExtensionCommands& commands) { id = commands.beginSetup(); });
    if (!id) return;
    const HostInstallLayout layout = hostLayout_;
    // Captures with an initialiser are evaluated here, so browserLookup() runs on the GUI thread
    // and only its result travels to the worker.
    inBackground([layout, browsers = browserLookup(), id = *id] {
                     return BrowserExtensionCommands::setupWork(layout, browsers, id);
                 },
                 [this, from, done = std::move(done)](BrowserExtensionCommands::SetupResult result) {
                     withBrowserCommands(
                         [&](BrowserExtensionCommands& commands) { commands.finishSetup(from, result); });
                     // The diagnostics line is looked up from the host layout, so a staged setup
                     // calls for a fresh look; other results leave the line alone. done follows in
                     // either case.
                     if (std::holds_alternative<BrowserExtensionCommands::StagedSetup>(result)) refreshDiagnostics();
                     if (done) done();
                 });
}

// beginInstallHost hands back a plain id, not an optional one, so the work is always started and
// done learns from finishInstallHost whether the host was registered.
void AppModel::installHost(std::function<void(bool)> done) {
    std::string id;
    withBrowserCommands([&id](BrowserExtensionCommands& commands) { id = commands.beginInstallHost(); });
    const HostInstallLayout layout = hostLayout_;
    inBackground(
        [layout, browsers = browserLookup(), id, launch = browserLauncher()] {
            return BrowserExtensionCommands::installHostWork(layout, browsers, id, launch);
        },
        [this, done = std::move(done)](BrowserExtensionCommands::InstallHostResult result) {
            bool registered = false;
            withBrowserCommands(
                [&](BrowserExtensionCommands& commands) { registered = commands.finishInstallHost(result); });
            if (registered) refreshDiagnostics();
            if (done) done(registered);
        });
}

// done carries no result: what became of the launch is handed to finishOpenBrowser, and the caller
// sees it through the published fields.
void AppModel::openBrowserNamed(const std::string& name, std::function<void()> done) {
    inBackground(
        [browsers = browserLookup(), name, launch = browserLauncher()] {
            return BrowserExtensionCommands::openBrowserWork(browsers, name, launch);
        },
        [this, name, done = std::move(done)](BrowserExtensionCommands::BrowserOpening opening) {
            withBrowserCommands([&](BrowserExtensionCommands& commands) { commands.finishOpenBrowser(name, opening); });
            if (done) done();
        });
}

// The callable captures its own copy of the desktop handle and not the model, which is what lets a
// worker call it.
BrowserExtensionCommands::BrowserLauncher AppModel::browserLauncher() const {
    // The desktop waits to see the browser run, so the launch runs on the
    // worker with the look-up.
    return [desktop = desktop_](const NativeHostLocations::BrowserApp& browser) {
        return desktop->openBrowser(browser);
    };
}

void AppModel::copyBrowserExtensionsURL(const std::string& address) {
    withBrowserCommands([&address](BrowserExtensionCommands& commands) { commands.copyBrowserExtensionsURL(address); });
}

// An absent folder is passed on to finishReveal as well, so the command object decides what to
// publish when nothing could be revealed.
void AppModel::revealStagedExtensionFolder(std::function<void()> done) {
    const HostInstallLayout layout = hostLayout_;
    inBackground([layout] { return BrowserExtensionCommands::revealWork(layout); },
                 [this, done = std::move(done)](std::optional<fs::path> folder) {
                     withBrowserCommands([&](BrowserExtensionCommands& commands) { commands.finishReveal(folder); });
                     if (done) done();
                 });
}

// Nothing is written to state_ and nothing is announced; the places go to the caller alone.
void AppModel::loadBrowserSetupPlaces(std::function<void(BrowserSetupPlaces)> done) {
    const HostInstallLayout layout = hostLayout_;
    inBackground(
        [layout, browsers = browserLookup()] {
            return BrowserSetupPlaces{HostInstaller::installedBrowserApps(browsers),
                                      HostInstaller::stagedExtensionFolder(layout)};
        },
        [done = std::move(done)](BrowserSetupPlaces places) {
            if (done) done(std::move(places));
        });
}

void AppModel::openInstallationGuide() {
    auto desktop = desktop_;
    // inBackground needs a second step, so an empty one takes the answer; a page that did not open
    // leaves the status as it was.
    inBackground([desktop] { return desktop->openWebPage(PublicURLs::install().toString()); }, [](bool) {});
}

void AppModel::dismissFirstRun() {
    // Stored before the check below, so the choice is remembered even when the first-run view is
    // not showing at the moment.
    auto& store = services_.settingsStore();
    store.setValue(SettingsKeys::didSeeFirstRun, true);
    store.sync();
    if (!state_.showFirstRun) return;
    state_.showFirstRun = false;
    announce();
}

}  // namespace tavro
