#include "app/shell/instance_server.h"

#include <sys/un.h>

#include <QMetaObject>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "app/shell/hand_over_message.h"
#include "app/shell/instance_hand_over.h"
#include "core/runtime/timer_scheduler.h"
#include "core/server/local_socket_listener.h"

namespace tavro {

// One request's answer, handed from the server's thread to the connection's
// thread that waits for it. Once the connection stops waiting (answered,
// out of time, or its listener stopping) nothing more is taken.
struct InstanceAnswer {
    std::mutex mutex;
    std::condition_variable_any given;
    std::optional<std::string> line;
    bool closed = false;

    void give(std::string bytes) {
        {
            const std::lock_guard guard(mutex);
            if (closed || line) return;
            line = std::move(bytes);
        }
        given.notify_all();
    }

    void expire() {
        {
            const std::lock_guard guard(mutex);
            closed = true;
        }
        given.notify_all();
    }

    bool waiting() {
        const std::lock_guard guard(mutex);
        return !closed;
    }

    // The answer, or none when the time ran out or `token` stopped first.
    std::optional<std::string> await(std::stop_token token) {
        std::unique_lock lock(mutex);
        given.wait(lock, token, [this] { return line.has_value() || closed; });
        closed = true;
        if (token.stop_requested()) return std::nullopt;
        return std::move(line);
    }
};

namespace {

std::unique_ptr<Scheduler> schedulerUnlessGiven(const InstanceServerOptions& options) {
    if (options.scheduler) return nullptr;
    try {
        return std::make_unique<TimerScheduler>();
    } catch (const std::system_error& error) {
        throw SingleInstanceError(SingleInstanceError::Case::listenFailed, error.what());
    }
}

}  // namespace

InstanceServer::InstanceServer(InstanceLock lock, const std::filesystem::path& socket, QObject* parent)
    : InstanceServer(std::move(lock), socket, InstanceServerOptions{}, parent) {}

InstanceServer::InstanceServer(InstanceLock lock, const std::filesystem::path& socket, InstanceServerOptions options,
                               QObject* parent)
    : QObject(parent),
      lock_(std::move(lock)),
      ownScheduler_(schedulerUnlessGiven(options)),
      scheduler_(options.scheduler ? *options.scheduler : *ownScheduler_) {
    if (socket.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
        throw SingleInstanceError(SingleInstanceError::Case::socketPathTooLong, socket.string());
    }
    LocalSocketListenerOptions listening;
    listening.socketPath = socket;
    listening.maxConnections = options.maxConnections;
    listening.clientDeadline = InstanceServerTiming::connectionWait;
    listening.maxLineBytes = HandOverLimits::maximumLineBytes;
    ConnectionHandler& handler = *this;
    listener_ = std::make_unique<LocalSocketListener>(handler, gate_, scheduler_, std::move(options.log), nullptr,
                                                      std::move(listening));
    try {
        listener_->start();
    } catch (const LocalSocketListenerError& error) {
        throw SingleInstanceError(SingleInstanceError::Case::listenFailed, error.code());
    }
}

InstanceServer::~InstanceServer() { listener_->stop(); }

void InstanceServer::serve(IPCConnection& connection, std::stop_token token) noexcept {
    try {
        const std::optional<std::string> line = connection.readLine();
        if (!line) return;
        std::optional<HandOverRequest> request = HandOverMessage::decodeRequest(*line);
        if (!request) return;
        auto pending = std::make_shared<InstanceAnswer>();
        // An action may wait for the model; the connection gets longer, but
        // still a limit. A plain hand-over waits as long as the later start
        // itself does for its answer: this thread may be busy starting.
        const auto wait = request->action ? InstanceServerTiming::actionWait : HandOverTiming::wait;
        const Scheduler::TaskId deadline =
            scheduler_.runAfter(wait, [weak = std::weak_ptr<InstanceAnswer>(pending)] {
                if (const auto alive = weak.lock()) alive->expire();
            });
        // Queued, never blocking: the destructor stops this wait from the
        // very thread it hops to.
        QMetaObject::invokeMethod(
            this, [this, pending, request = std::move(*request)] { answer(pending, request); }, Qt::QueuedConnection);
        const std::optional<std::string> reply = pending->await(token);
        scheduler_.cancel(deadline);
        if (reply) connection.writeLine(*reply);
    } catch (...) {
        // An over-long, unfinished or unreadable line, or a peer gone before
        // its answer: this connection ends unanswered.
    }
}

void InstanceServer::answer(const std::shared_ptr<InstanceAnswer>& pending, const HandOverRequest& request) {
    // A start whose connection gave up has heard no answer: nothing is
    // taken or run in its name.
    if (!pending->waiting()) return;
    if (request.action) {
        auto reply = [pending](HandOverReply given) { pending->give(HandOverMessage::encodeReply(given)); };
        if (!actionHandler_) {
            reply(HandOverReply{1, {}, "This Tavro cannot run shortcut actions.\n"});
            return;
        }
        actionHandler_(request.arguments, std::move(reply));
        return;
    }
    // Taken or not, the later start is told which: it never claims a
    // hand-over that dropped its links.
    const std::optional<std::string> refusal = handOverHandler_
                                                   ? handOverHandler_(request.arguments)
                                                   : std::optional<std::string>(InstanceServerTexts::noWindow);
    if (refusal) {
        pending->give(HandOverMessage::encodeReply(HandOverReply{1, {}, *refusal + "\n"}));
        return;
    }
    pending->give(std::string(HandOverMessage::acknowledgement));
    QStringList list;
    for (const auto& argument : request.arguments) list.append(QString::fromStdString(argument));
    emit handedOver(list);
}

}  // namespace tavro
