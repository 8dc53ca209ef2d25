// Tavro: the desktop application.
//
// One Tavro runs per user: a later start hands its arguments (links) to the
// running one and ends, saying whether they were taken. That is settled
// before any window system is touched, so a later start needs no display.
// The first start's own links are reviewed once its queue is back.

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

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
#include "app/style/symbol_icons.h"
#include "app/style/tavro_style.h"
#include "app/window/app_scenes.h"
#include "app/window/app_sheet_catalog.h"

#include "app/shortcuts/tavro_shortcut_bridge.h"
#include "app/window/handed_over_links.h"
#include "app/window/main_window.h"
#include "core/platform/descriptor_limit.h"

namespace {

QString joinedNotices(const std::vector<std::string>& notices) {
    QStringList parts;
    for (const auto& notice : notices) parts.append(QString::fromStdString(notice));
    return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: every download, tool and socket of this
    // process shares the one descriptor table.
    tavro::raiseDescriptorLimit();
    if (const auto status = tavro::ShortcutCommandLine::runShortcutAction(argc, argv)) return *status;
    using namespace tavro;
    AppPaths paths(AppEnvironment::current());

    const std::vector<std::string> links(argv + std::min(argc, 1), argv + argc);
    std::filesystem::path instanceFolder;
    std::optional<InstanceLock> lock;
    try {
        instanceFolder = InstanceFiles::folder(std::getenv("XDG_RUNTIME_DIR"), paths.support());
        lock = InstanceLock::tryAcquire(instanceFolder / InstanceFiles::lockName);
        if (!lock) {
            const HandOverReply answer = InstanceHandOver::send(instanceFolder / InstanceFiles::socketName, links);
            if (answer.exitStatus != 0) {
                std::cerr << answer.errorOutput << std::flush;
                return answer.exitStatus;
            }
            std::cout << (links.empty() ? "Tavro is already running; its window was brought to the front."
                                        : "Tavro is already running; the links were handed to its window for review.")
                      << std::endl;
            return EXIT_SUCCESS;
        }
    } catch (const SingleInstanceError& error) {
        std::cerr << error.userMessage() << std::endl;
        return EXIT_FAILURE;
    }

    // Qt takes its own options out of argv; the links are what it leaves.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavro"));
    QApplication::setOrganizationName(QStringLiteral("Tavro"));
    QApplication::setDesktopFileName(QStringLiteral("tavro"));
    useFallbackIconTheme();
    QApplication::setStyle(new TavroStyle);

    std::optional<InstanceServer> server;
    try {
        server.emplace(std::move(*lock), instanceFolder / InstanceFiles::socketName);
    } catch (const SingleInstanceError& error) {
        std::cerr << error.userMessage() << std::endl;
        return EXIT_FAILURE;
    }

    AppServices services(std::move(paths), openUserSecretStore(std::getenv("XDG_RUNTIME_DIR")));

    auto desktop = std::make_shared<SystemAppDesktop>();
    AppModelOptions modelOptions;
    modelOptions.desktop = desktop;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0')
        modelOptions.runtimeDirectory = runtime;
    AppModel model(services, std::move(modelOptions));
    // Declared after the model: the windows and their sheets go before it.
    AppScenes scenes(model, services.settingsStore());
    installAppSheets(scenes, model);
    MainWindow& window = scenes.mainWindow();
    desktop->setBringToFront([&window] { window.bringToFront(); });

    model.confirmStartedAppUpdate();
    // Shortcut actions of later starts run on this model.
    TavroShortcutBridge bridge;
    bridge.setModel(&model);
    ShortcutActionService shortcutActions(*server, bridge);

    // What the start found, while the model has no status of its own.
    window.setFallbackStatus(joinedNotices(services.notices()));
    HandedOverLinks handedOverLinks(model, window);
    server->setHandOverHandler(
        [&handedOverLinks](const std::vector<std::string>& arguments) { return handedOverLinks.take(arguments); });
    window.show();
    const std::vector<std::string> ownLinks(argv + std::min(argc, 1), argv + argc);
    if (const auto refusal = handedOverLinks.take(ownLinks)) model.setStatus(*refusal);
    std::cout << "Tavro is running." << std::endl;
    return QApplication::exec();
}
