#include "app/shortcuts/shortcut_instance.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "app/model/app_desktop.h"
#include "app/model/app_model.h"
#include "app/model/app_paths.h"
#include "app/model/app_services.h"
#include "app/model/user_secret_store.h"
#include "app/shell/instance_hand_over.h"
#include "app/shell/instance_lock.h"
#include "app/shell/instance_server.h"
#include "app/shortcuts/shortcut_action_service.h"
#include "app/shortcuts/shortcut_command_line.h"
#include "app/shortcuts/shortcut_download_follow.h"
#include "app/shortcuts/shortcut_interrupt.h"
#include "app/shortcuts/shortcut_library_reader.h"
#include "app/shortcuts/tavro_shortcut_bridge.h"
#include "app/shortcuts/tavro_shortcut_error.h"

namespace tavro {

namespace {

// A run without a window has no desktop to show anything on: nothing is
// opened, revealed, copied or chosen.
class HeadlessDesktop final : public AppDesktop {
public:
    bool open(const std::filesystem::path&) override { return false; }
    bool reveal(const std::filesystem::path&) override { return false; }
    bool openBrowser(const NativeHostLocations::BrowserApp&) override { return false; }
    bool copyText(const std::string&) override { return false; }
    std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path&) override { return std::nullopt; }
    void bringToFront() override {}
};

// Runs `action` on a thread of its own while the event loop serves the
// instance socket, and ends the loop when it has returned.
int runBesideEventLoop(QCoreApplication& application, const std::function<int()>& action) {
    int status = ShortcutExit::failed;
    std::thread worker([&] {
        status = action();
        QMetaObject::invokeMethod(&application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();
    return status;
}

}  // namespace

int ShortcutInstance::runModelAction(const ShortcutInvocation& invocation, const std::vector<std::string>& arguments,
                                     int argc, char** argv, std::ostream& out, std::ostream& err) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    AppPaths paths(AppEnvironment::current());

    std::filesystem::path instanceFolder;
    std::optional<InstanceLock> lock;
    try {
        instanceFolder = InstanceFiles::folder(runtime, paths.support());
        lock = InstanceLock::tryAcquire(instanceFolder / InstanceFiles::lockName);
        if (!lock) {
            const HandOverReply reply =
                InstanceHandOver::sendAction(instanceFolder / InstanceFiles::socketName, arguments);
            out << reply.output << std::flush;
            err << reply.errorOutput << std::flush;
            return reply.exitStatus;
        }
    } catch (const SingleInstanceError& error) {
        err << error.userMessage() << std::endl;
        return ShortcutExit::failed;
    }

    // Before any thread: from here on Ctrl+C stops the action through its
    // token, so the queue and its job file are shut down in order.
    std::optional<ShortcutInterrupt> interrupt;
    interrupt.emplace();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavro"));
    std::optional<InstanceServer> server;
    try {
        server.emplace(std::move(*lock), instanceFolder / InstanceFiles::socketName);
    } catch (const SingleInstanceError& error) {
        err << error.userMessage() << std::endl;
        return ShortcutExit::failed;
    }

    AppServices services(std::move(paths), openUserSecretStore(runtime));
    if (std::holds_alternative<CheckTavroDownloadsIntent>(invocation)) {
        // Only reading: no model, so no download starts, no socket takes a
        // browser's link and the job file stays as it is. A later start's
        // action finds nothing here to run on.
        server->setActionHandler([](const std::vector<std::string>&, std::function<void(HandOverReply)> reply) {
            reply(HandOverReply{ShortcutExit::failed, {}, std::string(ShortcutInstanceTexts::readingOnly) + "\n"});
        });
        ShortcutLibraryReader reader(services.paths().support() / "jobs.json", services.settings().outputDirectory);
        const int status = runBesideEventLoop(application, [&] {
            return ShortcutCommandLine::run(invocation, ShortcutTools{}, &reader, out, err, interrupt->token());
        });
        if (interrupt->signal() != 0) return ShortcutExit::interruptedBase + interrupt->signal();
        return status;
    }
    AppModelOptions options;
    options.desktop = std::make_shared<HeadlessDesktop>();
    if (runtime != nullptr && runtime[0] != '\0') options.runtimeDirectory = runtime;
    options.backgroundLaunch = true;
    AppModel model(services, std::move(options));
    TavroShortcutBridge bridge;
    bridge.setModel(&model);
    ShortcutActionService service(*server, bridge);
    // No window here to take a later start's links: the server refuses
    // them and says why (InstanceServerTexts::noWindow).

    // A download started here has nothing else to run it: this process
    // stays with it to its end (or to Ctrl+C, which pauses it).
    const auto* download = std::get_if<DownloadMediaURLIntent>(&invocation);
    const bool follows = download != nullptr && !download->saveForLater;
    const int status = runBesideEventLoop(application, [&] {
        int outcome = bridge.run(invocation, out, err, interrupt->token());
        if (follows && outcome == ShortcutExit::success) {
            if (const auto jobId = bridge.lastSubmittedJobId()) {
                try {
                    outcome = ShortcutDownloadFollow::follow(bridge, *jobId, out, err, err,
                                                             ::isatty(STDERR_FILENO) == 1, interrupt->token());
                } catch (const std::exception& error) {
                    err << ShortcutErrorText::of(error) << std::endl;
                    outcome = ShortcutExit::failed;
                }
            }
        }
        return outcome;
    });
    if (interrupt->signal() != 0) return ShortcutExit::interruptedBase + interrupt->signal();
    return status;
}

}  // namespace tavro
