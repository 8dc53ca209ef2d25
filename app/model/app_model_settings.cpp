// The settings, proxy and log commands of the central model.

#include <QSysInfo>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "app/model/log_export.h"
#include "app/sheets/display_text.h"
#include "core/model/destination_preflight.h"
#include "core/model/download_destination_rules.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

namespace SettingsCommandTexts {
inline constexpr std::string_view notSaved = "The settings could not be saved; they apply until Tavro quits.";
inline constexpr std::string_view noLogLines = "No log lines yet.";
inline constexpr std::string_view noLogLinesCopied = "(no log lines yet)";
inline constexpr std::string_view notCopied = "Could not copy the log lines.";
}  // namespace SettingsCommandTexts

namespace {

constexpr std::size_t recentLogLines = 200;

// The system's version as a user would quote it, e.g. "Debian GNU/Linux 12
// (bookworm) (linux 6.1.0-18-amd64)".
std::string systemVersionText() {
    return (QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QStringLiteral(" ") +
            QSysInfo::kernelVersion() + QStringLiteral(")"))
        .toStdString();
}

std::string leftOutSentence(std::size_t count) {
    if (count == 1) return "1 log file could not be read and was left out of the archive.";
    return std::to_string(count) + " log files could not be read and were left out of the archive.";
}

}  // namespace

// Hands out the live settings: an edit through this reference takes effect in memory at once, but
// it is saved, announced and passed to the queue only by the commands that do so.
AppSettings& AppModel::editableSettings() { return services_.settings(); }

void AppModel::setProxyPasswordInput(std::string text) {
    state_.proxyPasswordInput = std::move(text);
    announce();
}

bool AppModel::saveSettings() { return services_.settings().save(services_.settingsStore()); }

// --- Settings

void AppModel::applySettings(std::function<void()> done) {
    // A failed save does not stop the command. The values in memory still reach diagnostics and
    // the queue, which is why the message says they apply until the application quits.
    const bool saved = saveSettings();
    diagnostics_->setDebugEnabled(settings().debugLogging);
    if (!saved) {
        state_.status = std::string(SettingsCommandTexts::notSaved);
        announce();
    }
    syncSettings(true, std::move(done));
}

// Requests are merged: while a round is running, a new one only marks what is owed, and the
// running chain picks it up. Three calls during one round therefore lead to one further round, and
// all three callbacks wait for it.
void AppModel::syncSettings(bool withFolder, std::function<void()> done) {
    // The flag is or-ed so that a later call without the folder cannot cancel a folder change
    // still owed.
    settingsSync_.owedFolder = settingsSync_.owedFolder || withFolder;
    settingsSync_.owedPreferences = true;
    if (done) settingsSync_.waiters.push_back(std::move(done));
    if (!settingsSync_.running) runSettingsSync();
}

// Runs one round and is called again from its completion, until nothing is owed. The flags,
// waiters and settings are touched on the GUI thread only; the worker gets copies.
void AppModel::runSettingsSync() {
    if (!settingsSync_.owedFolder && !settingsSync_.owedPreferences) {
        // The running mark is cleared and the list taken out before the callbacks run. A waiter
        // that calls syncSettings then starts a new round and adds to a fresh list, not to the one
        // being walked.
        settingsSync_.running = false;
        auto waiters = std::exchange(settingsSync_.waiters, {});
        for (auto& waiter : waiters) waiter();
        return;
    }
    settingsSync_.running = true;
    // The debts are cleared before the work starts, not after it. A change made while the worker
    // runs sets them again and is not lost.
    const bool withFolder = std::exchange(settingsSync_.owedFolder, false);
    settingsSync_.owedPreferences = false;
    // Read on the GUI thread, where the form writes them; whatever is
    // applied after this point is owed and handed over in the next round.
    const fs::path folder = settings().outputDirectory;
    const DownloadPreferences preferences = settings().downloadPreferences();
    auto queue = queue_;
    auto manager = subscriptionManager_;
    inBackground(
        [queue, manager, folder, preferences, withFolder] {
            // The preflight may wait for a network volume: not on the GUI
            // thread.
            if (withFolder) {
                // The folder is created, where the preflight allows it, before the queue is told
                // to use it.
                ensureOutputDirectoryIfReady(folder);
                queue->setOutputDirectory(folder);
            }
            queue->setPreferences(preferences);
            if (withFolder) manager->setDefaultOutputDirectory(folder);
            return true;
        },
        [this](bool) { runSettingsSync(); });
}

// Each path that ends here without applying the folder calls done itself; the successful one hands
// it to applySettings, which calls it after the sync.
void AppModel::chooseFolder(std::function<void()> done) {
    const auto chosen = pickFolder(settings().outputDirectory);
    if (!chosen) {
        if (done) done();
        return;
    }
    const fs::path folder = *chosen;
    // Judged on the folder as chosen: a visible folder that links into a
    // hidden one is the user's visible choice.
    if (hasHiddenComponent(folder.string())) {
        state_.status = std::string(DestinationMessages::hiddenFolder);
        announce();
        if (done) done();
        return;
    }
    inBackground(
        [folder] {
            // The inspection runs on the worker and the setting changes only in the GUI callback,
            // so a folder that is not ready leaves the old one in force.
            return DestinationPreflight::inspectDestination(folder.string(), std::nullopt,
                                                            DestinationStorageDetector::system());
        },
        [this, folder, done = std::move(done)](DestinationPreflightStatus status) mutable {
            if (!status.isReady()) {
                state_.status = status.errorMessage().value_or(std::string(PreflightMessages::localUnavailable));
                announce();
                if (done) done();
                return;
            }
            services_.settings().chooseOutputDirectory(folder);
            announce();
            // Saves the new folder and syncs it with the folder flag set, so the queue and the
            // subscription manager both receive it.
            applySettings(std::move(done));
        });
}

// --- Proxy

void AppModel::applyProxySettings(std::function<void()> done) {
    LiveProxy& proxy = services_.proxy();
    // A copy is kept because the same text decides after the apply whether the field is to be
    // emptied.
    const std::string typed = state_.proxyPasswordInput;
    try {
        // When this throws, the handlers return before the save and the sync, so the queue is not
        // sent the new preferences.
        proxy.apply(settings().proxy, typed);
    } catch (const ProxyConfigurationError& error) {
        state_.proxyStatus = error.userMessage();
        announce();
        if (done) done();
        return;
    } catch (const std::exception& error) {
        // A store that refused the password: it stays in the field.
        state_.proxyStatus = DisplayText::text(error.what()).toStdString();
        announce();
        if (done) done();
        return;
    }
    // Cleared only once the apply has succeeded, so after a failure the user need not type the
    // password again.
    if (!typed.empty()) state_.proxyPasswordInput.clear();
    state_.proxyPasswordPresent = proxy.passwordPresent();
    const bool saved = saveSettings();
    // The status is read after the save so that the not-saved sentence can be appended to it, not
    // overwritten by it.
    state_.proxyStatus = proxy.status();
    if (!saved) state_.proxyStatus += " " + std::string(SettingsCommandTexts::notSaved);
    announce();
    // The password never travels in the preferences: only the proxy
    // settings without it.
    syncSettings(false, std::move(done));
}

void AppModel::clearProxyPassword() {
    LiveProxy& proxy = services_.proxy();
    proxy.clearPassword(settings().proxy);
    state_.proxyPasswordInput.clear();
    state_.proxyPasswordPresent = proxy.passwordPresent();
    state_.proxyStatus = proxy.status();
    announce();
}

// --- Logs

void AppModel::exportLogs(std::function<void()> done) {
    // One export at a time: a call during a running export returns at once, and its done is not
    // called.
    if (exportingLogs_) return;
    exportingLogs_ = true;
    announce();
    // Three endings are told apart: a result, a failure sentence, or neither, which stands for a
    // cancelled export.
    struct Outcome {
        std::optional<LogExportResult> result;
        std::optional<std::string> failure;
    };
    const fs::path logs = diagnostics_->exportURL();
    const std::string system = systemVersionText();
    std::stop_token stop = stop_.get_token();
    inBackground(
        [logs, system, stop] {
            Outcome outcome;
            try {
                outcome.result = LogExport::run(logs, AppModelConstants::version, system, stop);
            } catch (const LogExportError& error) {
                outcome.failure = error.userMessage();
            } catch (const CancellationError&) {
                // A cancelled export leaves both members empty, so the callback shows no message
                // and reveals nothing.
                outcome.failure.reset();
            } catch (const std::exception& error) {
                outcome.failure = error.what();
            }
            return outcome;
        },
        [this, done = std::move(done)](Outcome outcome) {
            exportingLogs_ = false;
            if (outcome.failure) {
                state_.status = DisplayText::text(*outcome.failure).toStdString();
            } else if (outcome.result) {
                // Unreadable log files do not fail the export: the archive is still revealed, and
                // the status line tells how many were left out.
                if (!outcome.result->unreadable.empty())
                    state_.status = leftOutSentence(outcome.result->unreadable.size());
                reveal(outcome.result->archive);
            }
            announce();
            if (done) done();
        });
}

void AppModel::copyRecentLogs(std::function<void()> done) {
    auto diagnostics = diagnostics_;
    inBackground([diagnostics] { return diagnostics->lastLines(recentLogLines); },
                 [this, done = std::move(done)](std::string text) {
                     // The log's lines were redacted when written; the
                     // clipboard still gets them through the one display
                     // helper.
                     const std::string shown =
                         text.empty() ? std::string(SettingsCommandTexts::noLogLinesCopied)
                                      : DisplayText::text(text).toStdString();
                     // An empty log still puts its placeholder text on the clipboard, while the
                     // status line says that there were no lines.
                     const bool copied = desktop_->copyText(shown);
                     if (!copied) {
                         state_.status = std::string(SettingsCommandTexts::notCopied);
                     } else if (text.empty()) {
                         state_.status = std::string(SettingsCommandTexts::noLogLines);
                     } else {
                         // The log hands back non-empty lines joined by
                         // line feeds.
                         const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
                         state_.status = "Copied last " + std::to_string(lines) + " log lines.";
                     }
                     announce();
                     if (done) done();
                 });
}

}  // namespace tavro
