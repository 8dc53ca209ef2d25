#pragma once
// The application's end of the local protocol for the browser bridges: the
// host socket ("host.sock", for TavroHost) and the Safari socket
// ("safari.sock", for TavroSafariExtension), both in the user's private
// runtime folder, served by one request server over the job queue. One
// list of allowed programs serves both sockets: the two bridges installed
// beside the application (HostInstaller), checked through the peer's
// kernel credentials and its pinned executable (SocketPeerGate).
//
// The folder must be this user's and closed to everyone else (0700) before
// anything is bound in it, so a socket is never reachable by another user,
// not even between bind() and the owner-only mode that follows. The host
// socket is required: a live one means another copy runs ("Tavro is
// already running."). The Safari socket is optional: a failure is logged
// and the application runs with the host socket alone.
//
// Each connection is bounded by the listener (idle deadline, connection
// cap, no SIGPIPE) and refused desktop-workspace requests.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/queue/job_queue.h"
#include "core/runtime/log_sink.h"
#include "core/runtime/scheduler.h"
#include "core/server/job_ipc_server.h"
#include "core/server/local_socket_listener.h"
#include "core/server/socket_peer_gate.h"

namespace tavro {

class SocketServerError : public std::exception {
public:
    explicit SocketServerError(std::string message) : message_(std::move(message)) {}
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

struct SocketServerOptions {
    // The private runtime folder (PrivateRuntimeFolder::ensure).
    std::filesystem::path socketFolder;
    // The programs allowed at the other end of either socket
    // (SocketPeerPolicy::expectedHostPaths of the application).
    std::vector<std::string> allowedPeerPaths;
    std::size_t maxConnections = LocalSocketLimits::defaultMaxConnections;
    std::chrono::nanoseconds clientDeadline = LocalSocketLimits::defaultClientDeadline;
};

class SocketServer {
public:
    // The allowed programs of the running application: TavroHost and
    // TavroSafariExtension as HostInstaller finds them beside `executable`.
    static std::vector<std::string> allowedPeerPaths(const std::filesystem::path& executable);

    // Builds the request server and the peer gate; binds nothing.
    SocketServer(std::shared_ptr<JobQueue> queue, Scheduler& scheduler, std::shared_ptr<LogSink> log,
                 std::shared_ptr<const WallClock> clock, SocketServerOptions options);
    ~SocketServer();

    // Throws SocketServerError: the folder is not private ("The socket
    // folder is open to other users."), another copy runs, or the host
    // socket cannot be bound.
    void bindAndListen();
    // Stops both sockets (the application's end; also for tests).
    void stop();

    // Called (from a connection's thread) for every "revealFolder" request.
    void setOnRevealFolder(std::function<void()> callback);

    std::filesystem::path hostSocketPath() const;
    std::filesystem::path safariSocketPath() const;
    bool safariSocketListening() const { return safari_ != nullptr; }
    bool peerCheckEnforced() const { return gate_.enforcing(); }

private:
    void log(LogLevel level, std::string event, std::string message) const;

    std::shared_ptr<LogSink> log_;
    std::shared_ptr<const WallClock> clock_;
    SocketServerOptions options_;
    Scheduler& scheduler_;
    std::mutex callbackMutex_;
    std::function<void()> onRevealFolder_;
    JobIPCServer ipc_;
    SocketPeerGate gate_;
    std::unique_ptr<LocalSocketListener> host_;
    std::unique_ptr<LocalSocketListener> safari_;
};

}  // namespace tavro
