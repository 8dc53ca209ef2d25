#pragma once
// One listening Unix stream socket of the application and the connections
// it accepts: each accepted socket whose peer passes the peer gate
// (peer_gate.h) takes a slot and is served by the connection handler
// (connection_handler.h) on a thread of its own, and is closed when serving
// ends. The request sockets are served by the request server through the
// browser bridges' gate, the instance socket by the instance server through
// a same-user gate.
//
// Bounded: at most `maxConnections` connections are served at once (a new
// one takes the slot of the one that has waited on its client the
// longest, or is closed unserved when all are busy); every wait on a
// client (a request line, a reply's write) ends after `clientDeadline`,
// checked on the scheduler, so silent, dripping or non-reading clients
// lose their slot; each connection holds at most one line of
// `maxLineBytes` (the protocol's 1 MiB unless told). Writes never raise
// SIGPIPE: a client that leaves mid-reply ends its own connection only.
//
// The socket stays from start() to stop(): a failed accept (a full
// descriptor table, most often) is logged ("ipc.accept.error", the first of
// a streak and every twentieth) and tried again after a pause that grows
// with the streak, shortest when descriptors or memory ran out; meanwhile
// new clients wait in the kernel's queue (`listenBacklog`). Nothing but
// stop() closes the socket or removes its file. Connections closed
// unserved for want of a slot are logged ("ipc.connection.refused") once
// per hundred.
//
// The socket file is created owner-only (0600), normally inside the
// private runtime folder (platform/private_runtime_folder.h). A stale file
// that nothing answers on is replaced; a live one means another copy of
// the application runs. Binding is serialised across processes by a lock
// file beside the socket (its path and ".lock"), which is left in place.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/ipc_protocol.h"
#include "core/runtime/log_sink.h"
#include "core/runtime/scheduler.h"
#include "core/server/connection_handler.h"
#include "core/server/connection_slots.h"
#include "core/server/peer_gate.h"

namespace tavro {

namespace LocalSocketLimits {
inline constexpr std::size_t defaultMaxConnections = 64;
inline constexpr std::chrono::seconds defaultClientDeadline{30};
inline constexpr int listenBacklog = 128;
// sun_path holds 108 bytes with its terminating zero.
inline constexpr std::size_t maxSocketPathBytes = 107;
}  // namespace LocalSocketLimits

struct ListenerExpiryTimer;

class LocalSocketListenerError : public std::exception {
public:
    enum class Case { alreadyRunning, createFailed, bindFailed, listenFailed };

    explicit LocalSocketListenerError(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    std::string code() const;  // the case name
    std::string userMessage() const;
    const char* what() const noexcept override;
    bool operator==(const LocalSocketListenerError& other) const { return kind_ == other.kind_; }

private:
    Case kind_;
};

struct LocalSocketListenerOptions {
    std::filesystem::path socketPath;
    std::size_t maxConnections = LocalSocketLimits::defaultMaxConnections;
    std::chrono::nanoseconds clientDeadline = LocalSocketLimits::defaultClientDeadline;
    std::size_t maxLineBytes = TavroIPCProtocol::maxMessageBytes;
};

class LocalSocketListener {
public:
    // The handler, the gate and the scheduler must outlive the listener.
    // Binds nothing yet. `log` may be null.
    LocalSocketListener(ConnectionHandler& handler, const PeerGate& gate, Scheduler& scheduler,
                        std::shared_ptr<LogSink> log, std::shared_ptr<const WallClock> clock,
                        LocalSocketListenerOptions options);
    // stop().
    ~LocalSocketListener();

    LocalSocketListener(const LocalSocketListener&) = delete;
    LocalSocketListener& operator=(const LocalSocketListener&) = delete;

    // Binds and listens, then accepts on a thread of its own. Throws
    // LocalSocketListenerError. Once only.
    void start();
    // Stops accepting, ends every connection (the handler's token is
    // stopped and the socket shut down), waits for their threads and
    // removes the socket file. Safe to call again; the destructor calls it.
    void stop();

    std::size_t connectionCount() const { return slots_->count(); }
    std::size_t peakConnectionCount() const { return slots_->peak(); }
    const std::filesystem::path& socketPath() const { return options_.socketPath; }

private:
    void acceptLoop(std::stop_token token);
    void serveConnection(int fd, ConnectionSlots::Id slot, std::uint64_t worker, std::stop_token token);
    void reapFinishedWorkers();
    void armExpiry();
    void log(LogLevel level, std::string event, std::string message) const;

    ConnectionHandler& handler_;
    const PeerGate& gate_;
    Scheduler& scheduler_;
    const std::shared_ptr<LogSink> log_;
    const std::shared_ptr<const WallClock> clock_;
    const LocalSocketListenerOptions options_;
    const std::shared_ptr<ConnectionSlots> slots_;

    int listenFD_ = -1;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    std::stop_source stop_;
    std::jthread acceptThread_;

    std::mutex workersMutex_;
    std::condition_variable_any backoff_;
    std::map<std::uint64_t, std::jthread> workers_;
    std::vector<std::uint64_t> finishedWorkers_;
    std::uint64_t nextWorker_ = 1;
    std::shared_ptr<ListenerExpiryTimer> expiryTimer_;
    bool stopped_ = false;
};

}  // namespace tavro
