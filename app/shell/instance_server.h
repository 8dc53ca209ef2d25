#pragma once
// The running instance's side of the hand-over: listens on the instance
// socket while this process holds the instance lock, takes one message from
// each later start of the same user and reports its arguments.
//
// The socket is served by a LocalSocketListener (core/server/
// local_socket_listener.h) and keeps its bounds: at most
// InstanceServerLimits::maxConnections connections are held at once (an
// idle one gives way to a new one); a failed accept, such as one that finds
// the descriptor table full, is tried again after a pause; and the socket
// stays, owner-only (0600), for as long as this object lives. A peer of
// another user is refused at the door (core/server/same_user_peer_gate.h).
//
// Each connection is bounded: one line of at most HandOverLimits::
// maximumLineBytes, read within InstanceServerTiming::connectionWait; an
// over-long line or a malformed message is dropped unanswered. The
// connection's thread hands the message to this object's thread and waits
// there for the answer. A plain hand-over goes to the hand-over handler,
// which takes the arguments or says why not (without one it is refused,
// InstanceServerTexts::noWindow); it is awaited as long as a later start
// waits in all (HandOverTiming::wait). An action request goes to the action
// handler, whose reply is awaited for InstanceServerTiming::actionWait
// (without a handler it is answered with a failure). A request not answered
// in time, or whose server is being destroyed, ends its connection
// unanswered and is no longer taken. The answer is written within
// connectionWait; a connection whose peer is gone by then is not written
// (the write fails and ends that connection only).
//
// The time-outs run on the scheduler the server is given (its own timer
// thread otherwise). Destroying the server on its thread stops the listener
// first: a connection waiting for that thread gives up at once, so the
// destructor never waits for an answer it would have to give itself.

#include <QObject>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_lock.h"
#include "core/server/connection_handler.h"
#include "core/server/same_user_peer_gate.h"

namespace tavro {

class LocalSocketListener;
class LogSink;
class Scheduler;
struct InstanceAnswer;

namespace InstanceServerTexts {
inline constexpr std::string_view noWindow =
    "Tavro is running a command-line download without its window and did not take this start. Start Tavro again "
    "once that download has ended.";
}  // namespace InstanceServerTexts

namespace InstanceServerTiming {
inline constexpr std::chrono::milliseconds connectionWait{5'000};
inline constexpr std::chrono::milliseconds actionWait{170'000};
}  // namespace InstanceServerTiming

namespace InstanceServerLimits {
// Later starts served at once; more than a burst of starts ever makes.
inline constexpr std::size_t maxConnections = 64;
}  // namespace InstanceServerLimits

struct InstanceServerOptions {
    // Times every wait; must outlive the server. Null: a timer thread of
    // the server's own.
    Scheduler* scheduler = nullptr;
    std::size_t maxConnections = InstanceServerLimits::maxConnections;
    // Where failed accepts and refused connections are reported; may be null.
    std::shared_ptr<LogSink> log;
};

class InstanceServer final : public QObject, private ConnectionHandler {
    Q_OBJECT
public:
    // Removes a socket left by an instance that ended without cleaning up
    // (the lock proves none is running) and listens. Throws
    // SingleInstanceError socketPathTooLong or listenFailed.
    InstanceServer(InstanceLock lock, const std::filesystem::path& socket, QObject* parent = nullptr);
    InstanceServer(InstanceLock lock, const std::filesystem::path& socket, InstanceServerOptions options,
                   QObject* parent = nullptr);
    // Stops the listener (ending every connection) and removes the socket.
    ~InstanceServer() override;

    // Runs a handed-over action on this object's thread; `reply` may be
    // called later, once, from any thread (a connection that is gone or
    // has given up by then is not written).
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
    // On a connection's thread.
    void serve(IPCConnection& connection, std::stop_token token) noexcept override;
    // On this object's thread.
    void answer(const std::shared_ptr<InstanceAnswer>& answer, const HandOverRequest& request);

    InstanceLock lock_;
    std::unique_ptr<Scheduler> ownScheduler_;
    Scheduler& scheduler_;
    SameUserPeerGate gate_;
    ActionHandler actionHandler_;
    HandOverHandler handOverHandler_;
    // Last: it stops before anything its connections use goes.
    std::unique_ptr<LocalSocketListener> listener_;
};

}  // namespace tavro
