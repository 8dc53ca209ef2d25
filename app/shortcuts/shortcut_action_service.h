#pragma once
// The running Tavro's side of a handed-over shortcut action: takes the
// action's arguments from the instance server, checks them as the command
// line does, runs the download or status action on the model through the
// bridge (each on a worker thread, so the GUI thread stays free for the
// model) and sends back what it printed and its exit status.
//
// Only the actions that need the model are taken: trim and split-chapters
// always run in the process that was started, and anything else is
// answered as a usage error.

#include <QObject>
#include <QThreadPool>

#include <stop_token>
#include <string>
#include <vector>

#include "app/shell/hand_over_message.h"

namespace tavro {

class InstanceServer;
class TavroShortcutBridge;

namespace ShortcutActionLimits {
// Actions running at once; more wait for a free thread.
inline constexpr int concurrentActions = 4;
}  // namespace ShortcutActionLimits

class ShortcutActionService final : public QObject {
    Q_OBJECT
public:
    // Installs itself as `server`'s action handler; both outlive it.
    ShortcutActionService(InstanceServer& server, TavroShortcutBridge& bridge, QObject* parent = nullptr);
    // Stops the actions still running and waits for them; their replies
    // are not sent.
    ~ShortcutActionService() override;

    // The reply to `arguments`, computed on the calling thread (not the
    // GUI thread's): what the command line would print and return.
    static HandOverReply answer(TavroShortcutBridge& bridge, const std::vector<std::string>& arguments,
                                std::stop_token token);

private:
    InstanceServer& server_;
    TavroShortcutBridge& bridge_;
    std::stop_source stop_;
    QThreadPool pool_;
};

}  // namespace tavro
