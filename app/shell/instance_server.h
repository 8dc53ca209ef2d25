#pragma once
// The running instance's side of the hand-over: listens on the instance
// socket while this process holds the instance lock, takes one message from
// each later start of the same user and reports its arguments.
//
// Each connection is bounded: one line of at most HandOverLimits::
// maximumLineBytes, read within InstanceServerTiming::connectionWait; a
// peer of another user, an over-long line or a malformed message is dropped
// unanswered. A plain hand-over goes to the hand-over handler, which takes
// the arguments or says why not; without one it is refused
// (InstanceServerTexts::noWindow). An action request goes to the action
// handler, whose reply is written back within
// InstanceServerTiming::actionWait; without a handler it is answered with
// a failure.

#include <QObject>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_lock.h"

class QLocalServer;
class QLocalSocket;

namespace tavro {

namespace InstanceServerTexts {
inline constexpr std::string_view noWindow =
    "Tavro is running a command-line download without its window and did not take this start. Start Tavro again "
    "once that download has ended.";
}  // namespace InstanceServerTexts

namespace InstanceServerTiming {
inline constexpr std::chrono::milliseconds connectionWait{5'000};
inline constexpr std::chrono::milliseconds actionWait{170'000};
}  // namespace InstanceServerTiming

class InstanceServer final : public QObject {
    Q_OBJECT
public:
    // Removes a socket left by an instance that ended without cleaning up
    // (the lock proves none is running) and listens. Throws
    // SingleInstanceError socketPathTooLong or listenFailed.
    InstanceServer(InstanceLock lock, const std::filesystem::path& socket, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Runs a handed-over action; `reply` may be called later, once, on this
    // object's thread (a connection that is gone by then is not written).
    using ActionHandler =
        std::function<void(const std::vector<std::string>& arguments, std::function<void(HandOverReply)> reply)>;
    void setActionHandler(ActionHandler handler) { actionHandler_ = std::move(handler); }

    // Takes a later start's arguments on this object's thread: answers
    // nothing when it took them, else the sentence that says why not.
    using HandOverHandler = std::function<std::optional<std::string>(const std::vector<std::string>& arguments)>;
    void setHandOverHandler(HandOverHandler handler) { handOverHandler_ = std::move(handler); }

signals:
    // A later start handed these arguments over and they were taken.
    void handedOver(const QStringList& arguments);

private:
    void accept();
    void serve(QLocalSocket* connection);
    void serveAction(QLocalSocket* connection, const std::vector<std::string>& arguments);
    void serveHandOver(QLocalSocket* connection, const std::vector<std::string>& arguments);

    InstanceLock lock_;
    std::filesystem::path socket_;
    QLocalServer* server_;
    ActionHandler actionHandler_;
    HandOverHandler handOverHandler_;
};

}  // namespace tavro
