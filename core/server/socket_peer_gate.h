#pragma once
// The request sockets' peer gate (peer_gate.h): whether the process at the
// other end of an accepted socket is served: the same user and group as
// this application, running one of the programs installed beside it. The
// peer's executable is read from the peer process itself while it is
// held, so a process that exits and leaves its number to another cannot
// lend it its identity; a program deleted or replaced since it started
// counts as unknown. A peer whose credentials cannot be read is never
// served.
//
// Every decision is logged ("ipc.peer.observed", "ipc.peer.rejected",
// "ipc.peer.bypassed") with the peer's user, process, program and the
// decision. A test build may relax the check to logging for unexpected
// programs (socket_peer_check.h); nothing relaxes it for another user, and a
// shipped build has no way to relax it at all.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/auth/socket_peer_policy.h"
#include "core/runtime/log_sink.h"
#include "core/server/peer_gate.h"
#include "core/util/clock.h"

namespace tavro {

struct SocketPeerGateOptions {
    // SocketPeerPolicy::expectedHostPaths() of the application.
    std::vector<std::string> expectedHostPaths;
    // SocketPeerCheck::relaxed() of the environment switch: false in every
    // shipped build whatever the environment says.
    bool relaxed = false;
    // This process's effective user and group.
    std::uint32_t currentUserID = 0;
    std::optional<std::uint32_t> currentGroupID;
};

class SocketPeerGate final : public PeerGate {
public:
    // Logs "ipc.peer.checkDisabled" once when the check is relaxed.
    SocketPeerGate(SocketPeerGateOptions options, std::shared_ptr<LogSink> log,
                   std::shared_ptr<const WallClock> clock);

    // The options of this process: its own user and group, the given paths,
    // and the switch read from the environment.
    static SocketPeerGateOptions currentProcess(std::vector<std::string> expectedHostPaths);

    bool serves(int fd) const override;

    bool enforcing() const;

private:
    void log(LogLevel level, std::string event, std::string message, std::map<std::string, std::string> extra) const;

    SocketPeerGateOptions options_;
    bool relaxed_;
    std::shared_ptr<LogSink> log_;
    std::shared_ptr<const WallClock> clock_;
};

}  // namespace tavro
