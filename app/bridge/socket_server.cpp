/*
 * Runs the application's two local sockets over one shared request server and one shared peer
 * gate. The constructor wires the server and gate; bindAndListen() then checks the folder, starts
 * the host listener and, after it, the Safari one, throwing for the first and logging for the
 * second. Reveal-folder requests go from the server's inbound hook to a replaceable callback
 * guarded by a mutex. The destructor calls stop(), so the listeners end while the server and gate
 * given to them still exist.
 */
#include "app/bridge/socket_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app/bridge/host_installer.h"
#include "core/auth/socket_peer_policy.h"
#include "host/bridge_client.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// lstat does not follow a final symbolic link, so a link to a private folder is refused too. Mode
// 0700 passes; 0750 leaves 050 under the mask and fails.
bool isPrivateFolder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::vector<std::string> SocketServer::allowedPeerPaths(const fs::path& executable) {
    HostInstallLayout layout;
    layout.executable = executable;
    std::optional<std::string> host;
    try {
        // Throws when the host program is missing; `host` then stays empty and the list is still
        // built from the rest.
        host = HostInstaller::bundledHostPath(layout);
    } catch (...) {
    }
    return SocketPeerPolicy::expectedHostPaths(executable.native(), host, true,
                                               HostInstaller::bundledSafariExtensionPaths(layout));
}

// Members initialise in declaration order. gate_ reads the members because the parameters are
// moved from by then, so options_, log_ and clock_ must stay declared before it.
SocketServer::SocketServer(std::shared_ptr<JobQueue> queue, Scheduler& scheduler, std::shared_ptr<LogSink> log,
                           std::shared_ptr<const WallClock> clock, SocketServerOptions options)
    : log_(std::move(log)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()),
      options_(std::move(options)),
      scheduler_(scheduler),
      ipc_(std::move(queue), [] { return std::unique_ptr<IPCConnection>(); },
           [this] {
               JobIPCServerOptions ipcOptions;
               ipcOptions.onInbound = [this](const InboundMessage& message) {
                   if (message.kind() != InboundMessage::Kind::revealFolder) return;
                   std::function<void()> callback;
                   {
                       // Copied under the lock but called after its release, so a callback may
                       // itself call setOnRevealFolder() without deadlocking.
                       const std::lock_guard guard(callbackMutex_);
                       callback = onRevealFolder_;
                   }
                   if (callback) callback();
               };
               return ipcOptions;
           }()),
      gate_(SocketPeerGate::currentProcess(options_.allowedPeerPaths), log_, clock_) {}

SocketServer::~SocketServer() { stop(); }

fs::path SocketServer::hostSocketPath() const { return options_.socketFolder / BridgeSockets::hostSocketName; }
fs::path SocketServer::safariSocketPath() const { return options_.socketFolder / BridgeSockets::safariSocketName; }

void SocketServer::setOnRevealFolder(std::function<void()> callback) {
    const std::lock_guard guard(callbackMutex_);
    onRevealFolder_ = std::move(callback);
}

void SocketServer::log(LogLevel level, std::string event, std::string message) const {
    logTo(log_.get(), *clock_, level, std::move(event), std::move(message));
}

void SocketServer::bindAndListen() {
    if (!isPrivateFolder(options_.socketFolder)) throw SocketServerError("The socket folder is open to other users.");
    const auto listenerOptions = [&](fs::path path) {
        LocalSocketListenerOptions listener;
        listener.socketPath = std::move(path);
        listener.maxConnections = options_.maxConnections;
        listener.clientDeadline = options_.clientDeadline;
        return listener;
    };
    auto host = std::make_unique<LocalSocketListener>(ipc_, gate_, scheduler_, log_, clock_,
                                                      listenerOptions(hostSocketPath()));
    try {
        host->start();
    } catch (const LocalSocketListenerError& error) {
        throw SocketServerError(error.userMessage());
    }
    // Kept only once start() has succeeded: a failed host bind leaves host_ null and the Safari
    // socket untried.
    host_ = std::move(host);
    auto safari = std::make_unique<LocalSocketListener>(ipc_, gate_, scheduler_, log_, clock_,
                                                        listenerOptions(safariSocketPath()));
    try {
        safari->start();
        safari_ = std::move(safari);
    } catch (const LocalSocketListenerError& error) {
        log(LogLevel::warn, "ipc.safariSocket.bindFailed",
            "Could not bind the Safari bridge socket: " + error.userMessage());
    }
}

// The null checks let this run before binding, after a failed bind, or again from the destructor.
void SocketServer::stop() {
    if (safari_) safari_->stop();
    if (host_) host_->stop();
    safari_.reset();
    host_.reset();
}

}  // namespace tavro
