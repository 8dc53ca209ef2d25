#pragma once
// The running instance's side of the hand-over: listens on the instance
// socket while this process holds the instance lock, takes one message from
// each later start of the same user and reports its arguments.
//
// Each connection is bounded: one line of at most HandOverLimits::
// maximumLineBytes, read within InstanceServerTiming::connectionWait; a
// peer of another user, an over-long line or a malformed message is dropped
// unanswered. An action request goes to the action handler, whose reply is
// written back within InstanceServerTiming::actionWait; without a handler
// it is answered with a failure.

#include <QObject>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_lock.h"

class QLocalServer;
class QLocalSocket;

namespace tavro {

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

signals:
    // A later start handed these arguments over.
    void handedOver(const QStringList& arguments);

private:
    void accept();
    void serve(QLocalSocket* connection);
    void serveAction(QLocalSocket* connection, const std::vector<std::string>& arguments);

    InstanceLock lock_;
    std::filesystem::path socket_;
    QLocalServer* server_;
    ActionHandler actionHandler_;
};

}  // namespace tavro
