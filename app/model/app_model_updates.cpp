// The application and extractor update commands. Each sets its busy mark
// and first status line at once and does the network and disk work on the
// worker pool; the answer lands in the status line on the GUI thread.
//
// Nothing is fetched without a trusted key: a build that carries none says
// so in the status line and stops there, rather than asking the feed and
// failing later, so an unsigned build never installs anything.

#include <unistd.h>

#include <QCoreApplication>

#include <exception>
#include <system_error>

#include "app/model/app_model.h"
#include "app/model/app_model_background.h"
#include "app/model/app_services.h"
#include "core/http/system_http_client.h"
#include "core/model/engine_error.h"
#include "core/update/app_update.h"
#include "core/update/app_update_client.h"
#include "core/update/app_update_downloader.h"
#include "core/update/app_update_install_record.h"
#include "core/update/build_constants.h"
#include "core/update/helper_updater.h"
#include "core/update/release_identity.h"
#include "core/update/signed_update_state.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// The sentence of whatever the update machinery threw.
std::string failureText(const std::exception_ptr& failure) {
    // Handlers are tried in order, so the update, engine and cancellation types give their own
    // sentences before std::exception falls back to what().
    try {
        std::rethrow_exception(failure);
    } catch (const AppUpdateError& error) {
        return error.userMessage();
    } catch (const AppUpdateInstallError& error) {
        return error.userMessage();
    } catch (const HelperUpdaterError& error) {
        return error.userMessage();
    } catch (const EngineError& error) {
        return error.message();
    } catch (const CancellationError& error) {
        // A cancelled update also ends as a status sentence, so the completions need no separate
        // case for it.
        return error.userMessage();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "The update failed.";
    }
}

// One of the two is set. The completion dereferences release without a test once it has ruled out
// a failure.
struct CheckOutcome {
    std::optional<AppRelease> release;
    std::optional<std::string> failure;
};

// An empty failure means that the swapper's install call returned; a pending note that could not
// be written is not reported here.
struct InstallOutcome {
    std::optional<std::string> failure;
};

struct ExtractorOutcome {
    std::optional<std::string> failure;
};

// The install folder the program runs from: <install>/bin/Tavro.
fs::path installFolderOf(const fs::path& executable) { return executable.parent_path().parent_path(); }

}  // namespace

// A table given in the options wins even when it is empty, and an empty table makes the commands
// stop before any request. The result is a reference, so work bound for the worker pool takes a
// copy.
const UpdateKeyTable& AppModel::updateKeys() const {
    return options_.updates.trustedKeys ? *options_.updates.trustedKeys : UpdateSigningKeys::trusted();
}

// The option is doubly optional: an absent outer value asks the build for its team, while a
// present one holding nothing states that there is no team.
std::optional<std::string> AppModel::updateTeam() const {
    return options_.updates.teamIdentifier ? *options_.updates.teamIdentifier
                                           : TavroReleaseIdentity::teamIdentifier();
}

// Each update gets a client of its own on the proxy in force, so updates
// honour the user's proxy like every other request.
std::shared_ptr<HTTPClient> AppModel::updateClient() const {
    // Returned as a shared pointer so that the worker's closure keeps the client alive until its
    // requests are done.
    HTTPSessionConfiguration configuration;
    configuration.caBundle = options_.updates.caBundle;
    configuration.userAgent = BuildInfo::userAgent();
    return std::make_shared<SystemHTTPClient>(configuration, services_.proxy().provider());
}

void AppModel::checkForAppUpdate() {
    // A check clears the available release and rewrites the status line, so it is refused while an
    // install is using them as well as while another check runs.
    if (state_.isCheckingAppUpdate || state_.isInstallingAppUpdate) return;
    if (updateKeys().empty()) {
        // An offer from an earlier check is withdrawn too, so no install can be started from it.
        state_.availableAppUpdate.reset();
        state_.appUpdateStatus = AppUpdateError(AppUpdateError::Case::unconfiguredKeys).userMessage();
        announce();
        return;
    }
    state_.isCheckingAppUpdate = true;
    state_.appUpdateStatus = AppUpdateMessages::checking;
    // The old offer goes before the new answer is known; if the check fails, nothing is left to
    // install.
    state_.availableAppUpdate.reset();
    announce();

    auto client = updateClient();
    // The worker gets its own copies of the keys, paths and feed, so it does not read the model's
    // options from another thread. The clock is the exception: it travels as a raw pointer and has
    // to outlive the work.
    const UpdateKeyTable keys = updateKeys();
    const fs::path stateURL = services_.paths().support() / AppUpdateFiles::appState;
    const Url feed = options_.updates.feedURL ? *options_.updates.feedURL : AppUpdate::activeFeedURL();
    const WallClock* clock = options_.updates.clock;
    const auto token = stop_.get_token();
    inBackground(
        [client, keys, stateURL, feed, clock, token] {
            CheckOutcome outcome;
            try {
                // Built inside the try so that a failure while setting up the checker is reported
                // like a failed request.
                const AppUpdateClient checker(*client, keys, stateURL, std::string(AppModelConstants::version),
                                              clock != nullptr ? *clock : UpdateChecks::systemClock());
                outcome.release = checker.check(feed, std::nullopt, token);
            } catch (...) {
                outcome.failure = failureText(std::current_exception());
            }
            return outcome;
        },
        [this](CheckOutcome outcome) {
            // Failure comes first because the next branch dereferences the release.
            if (outcome.failure) {
                state_.appUpdateStatus = *outcome.failure;
            } else if (AppUpdate::evaluate(AppModelConstants::version, *outcome.release).kind ==
                       AppUpdateDecision::Kind::available) {
                // Version 2.1.0 with the notes "Faster start." gives "Version 2.1.0 is available.
                // Faster start."; absent or empty notes leave just the first sentence.
                std::string line = "Version " + outcome.release->version + " is available.";
                if (outcome.release->notes && !outcome.release->notes->empty()) line += " " + *outcome.release->notes;
                state_.appUpdateStatus = std::move(line);
                // The release is moved out last, after the line above has read its version and
                // notes.
                state_.availableAppUpdate = std::move(outcome.release);
            } else {
                state_.appUpdateStatus = "Tavro " + std::string(AppModelConstants::version) + " is up to date.";
            }
            // Reached from all three branches, so a failed check also allows the next one.
            state_.isCheckingAppUpdate = false;
            announce();
        });
}

void AppModel::installAvailableAppUpdate() {
    // Needs the offer that checkForAppUpdate stored. A second request during an install is
    // ignored.
    if (state_.isInstallingAppUpdate || !state_.availableAppUpdate) return;
    if (updateKeys().empty()) {
        state_.appUpdateStatus = AppUpdateError(AppUpdateError::Case::unconfiguredKeys).userMessage();
        announce();
        return;
    }
    // A copy, so the download and the later record describe the same release whatever happens to
    // the state meanwhile.
    const AppRelease release = *state_.availableAppUpdate;
    state_.isInstallingAppUpdate = true;
    state_.appUpdateStatus = "Downloading Tavro " + release.version + "\u2026";
    announce();

    const auto& setup = options_.updates;
    // Goes two levels up from the executable: /opt/Tavro/bin/Tavro gives /opt/Tavro.
    const fs::path installFolder = installFolderOf(services_.paths().environment().executable);
    const AppBundleSwapEnvironment environment =
        setup.swapEnvironment ? *setup.swapEnvironment : AppBundleSwapEnvironment::forRunningInstall(installFolder);
    const Url feed = setup.feedURL ? *setup.feedURL : AppUpdate::activeFeedURL();
    const fs::path support = services_.paths().support();
    // The test is for presence, not for a nonzero number, so an explicit 0 is passed on with its
    // special meaning.
    const pid_t process = setup.processIdentifier ? *setup.processIdentifier : ::getpid();
    const bool relaunch = setup.relaunch;
    const std::optional<std::string> team = updateTeam();
    auto client = updateClient();
    // The relay lets the worker report progress midway. The posted function receives the model as
    // an argument, so the worker does not need to capture this.
    auto relay = relay_;
    const auto token = stop_.get_token();
    inBackground(
        [client, relay, release, environment, feed, installFolder, team, process, relaunch, support, token,
         scheduler = scheduler_] {
            InstallOutcome outcome;
            try {
                // The archive goes under the swap environment's temporary root, and the download
                // is held to the feed's host in lower case and to the application size limit.
                const auto archive =
                    AppUpdateDownloader(*client, *scheduler, environment.temporaryRoot)
                        .downloadVerifiedArchive(release, std::nullopt, feed.lowercasedHost(),
                                                 AppUpdateDownloadLimits::applicationMaximumBytes, token);
                // Posted between the two long steps, so the line changes once the download has
                // succeeded and before the swap begins.
                relay->post([version = release.version](AppModel& model) {
                    model.state_.appUpdateStatus = "Verifying and installing Tavro " + version + "\u2026";
                    model.announce();
                });
                // The target is resolved from the running install folder, with the environment's
                // default install path as a further input.
                const fs::path target = InstallFolderSwapper::resolveTargetAppURL(
                    installFolder, InstallFolderSwapper::defaultBundleIdentifier, environment.defaultInstallPath);
                InstallFolderSwapper(environment)
                    .install(archive, target, InstallFolderSwapper::expectedAppBundleName,
                             InstallFolderSwapper::defaultBundleIdentifier, release.version, team, process, relaunch,
                             token);
            } catch (...) {
                outcome.failure = failureText(std::current_exception());
                // Returning here keeps a failed download or install from reaching the pending note
                // below.
                return outcome;
            }
            // Installed only once the new version has started (see
            // confirmStartedAppUpdate): a swap that fails after the quit
            // leaves this version running and nothing recorded. A note
            // that cannot be written does not stop the restart.
            try {
                // Both paths must match those in confirmStartedAppUpdate, which picks this note up
                // after the restart.
                AppUpdateInstallRecord(support / AppUpdateFiles::appState,
                                       support / AppUpdateInstallRecord::pendingFileName)
                    .markPending(release);
            } catch (const std::exception&) {
            }
            return outcome;
        },
        [this](InstallOutcome outcome) {
            if (outcome.failure) {
                state_.appUpdateStatus = *outcome.failure;
                // The offer is still in the state, so clearing the mark is enough to let the user
                // try again.
                state_.isInstallingAppUpdate = false;
                announce();
                return;
            }
            // Announced before the quit is requested, so the views are told of the restart while
            // the application is still running.
            state_.appUpdateStatus = AppUpdateMessages::restarting;
            announce();
            if (options_.updates.quit)
                options_.updates.quit();
            else
                QCoreApplication::quit();
            // Asking Qt to quit does not end the process on the spot; control comes back here, and
            // the busy mark is cleared for the time that remains.
            state_.isInstallingAppUpdate = false;
            announce();
        });
}

void AppModel::updateExtractors() {
    // With a release team set this returns without a word: extractors then come with the
    // application's releases, and the control shows a sentence instead of a button.
    if (updateTeam()) return;
    if (updateKeys().empty()) {
        state_.extractorStatus = HelperUpdaterError(HelperUpdaterError::Case::unconfiguredKeys).userMessage();
        announce();
        return;
    }
    state_.extractorStatus = AppUpdateMessages::updating;
    announce();

    auto client = updateClient();
    const UpdateKeyTable keys = updateKeys();
    const fs::path support = services_.paths().support();
    const Url manifestURL =
        options_.updates.manifestURL ? *options_.updates.manifestURL : HelperUpdater::manifestURL();
    const WallClock* clock = options_.updates.clock;
    const auto token = stop_.get_token();
    inBackground(
        [client, keys, support, manifestURL, clock, token] {
            ExtractorOutcome outcome;
            try {
                // The extractors keep their update state in a file of their own, apart from the
                // application's, and are installed in the helpers folder under support.
                const HelperUpdater updater(*client, support / AppUpdateFiles::helpersFolder, keys,
                                            support / AppUpdateFiles::helperState,
                                            clock != nullptr ? *clock : UpdateChecks::systemClock());
                // check runs first and its answer is what install receives. If check throws,
                // install is not called and the handler below reports the reason.
                updater.install(updater.check(manifestURL, token), token);
            } catch (...) {
                outcome.failure = failureText(std::current_exception());
            }
            return outcome;
        },
        [this](ExtractorOutcome outcome) {
            if (outcome.failure) {
                state_.extractorStatus = *outcome.failure;
                announce();
                return;
            }
            // Looked up again after the install so that the line names the yt-dlp now found. If
            // the lookup finds none, the line names the one in the helpers folder under support.
            const auto found = services_.paths().ytdlpURL();
            const fs::path ytdlp =
                found ? *found : services_.paths().support() / AppUpdateFiles::helpersFolder / "yt-dlp";
            state_.extractorStatus = ytdlp.string() + " \u2014 up to date";
            // Run before the announcement, after the tools on disk may have changed.
            refreshDiagnostics();
            announce();
        });
}

// The second half of an install, for the newly started program: it passes its own version to be
// compared with the note left before the restart. Calling it before the new version runs would
// defeat the rule that an install counts only once started.
void AppModel::confirmStartedAppUpdate() {
    const fs::path support = services_.paths().support();
    AppUpdateInstallRecord(support / AppUpdateFiles::appState, support / AppUpdateInstallRecord::pendingFileName)
        .confirmStarted(AppModelConstants::version);
}

}  // namespace tavro
