/*
 * Runs handed-over shortcut actions on a small thread pool and sends each result through the reply
 * it came with. The handler installed by the constructor starts a pool task, which parses and runs
 * the action through answer() and then queues the reply to the service's own thread. The tasks
 * share one stop source, so destruction can end them together.
 */
#include "app/shortcuts/shortcut_action_service.h"

#include <QMetaObject>
#include <QPointer>

#include <sstream>

#include "app/shell/instance_server.h"
#include "app/shortcuts/shortcut_command_line.h"
#include "app/shortcuts/tavro_shortcut_bridge.h"
#include "app/shortcuts/tavro_shortcut_error.h"

namespace tavro {

ShortcutActionService::ShortcutActionService(InstanceServer& server, TavroShortcutBridge& bridge, QObject* parent)
    : QObject(parent), server_(server), bridge_(bridge) {
    pool_.setMaxThreadCount(ShortcutActionLimits::concurrentActions);
    server_.setActionHandler([this](const std::vector<std::string>& arguments,
                                    std::function<void(HandOverReply)> reply) {
        // Captured up front so that the worker thread reads no member of the service.
        QPointer<ShortcutActionService> guarded(this);
        TavroShortcutBridge* bridge = &bridge_;
        const std::stop_token token = stop_.get_token();
        pool_.start([guarded, bridge, arguments, reply = std::move(reply), token]() mutable {
            HandOverReply answered = answer(*bridge, arguments, token);
            if (token.stop_requested()) return;
            // Back on the GUI thread: a reply is sent only while the service
            // stands.
            QMetaObject::invokeMethod(
                guarded.data(),
                [guarded, reply = std::move(reply), answered = std::move(answered)]() mutable {
                    if (guarded) reply(std::move(answered));
                },
                Qt::QueuedConnection);
        });
    });
}

ShortcutActionService::~ShortcutActionService() {
    // The order matters: without a handler no new task starts, the stop then reaches the remaining
    // ones, and the wait keeps the bridge from being used after this returns.
    server_.setActionHandler({});
    stop_.request_stop();
    pool_.waitForDone();
}

HandOverReply ShortcutActionService::answer(TavroShortcutBridge& bridge, const std::vector<std::string>& arguments,
                                            std::stop_token token) {
    // Stands in for standard input; the file actions that could read it are refused below.
    std::istringstream noInput;
    std::optional<ShortcutInvocation> invocation;
    try {
        invocation = ShortcutArguments::parse(arguments, noInput);
    } catch (const TavroShortcutError& error) {
        return HandOverReply{ShortcutExit::usage, {}, error.userMessage() + "\n"};
    }
    // A help request parses without error, so it has to be turned away here too.
    if (!invocation || (!std::holds_alternative<DownloadMediaURLIntent>(*invocation) &&
                        !std::holds_alternative<CheckTavroDownloadsIntent>(*invocation))) {
        return HandOverReply{ShortcutExit::usage, {}, "The running Tavro takes only the download and status actions.\n"};
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = bridge.run(*invocation, out, err, token);
    return HandOverReply{status, out.str(), err.str()};
}

}  // namespace tavro
