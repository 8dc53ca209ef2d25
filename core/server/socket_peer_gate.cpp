/*
 * Decides on a peer in steps: observe it through the socket, evaluate it against the user, group
 * and program paths held in the options, then log and answer. An accepted peer is served at once,
 * while a rejected one is put to SocketPeerCheck::serves together with the relaxed state. That
 * state is settled in the constructor and does not change afterwards.
 */
#include "core/server/socket_peer_gate.h"

#include <unistd.h>

#include <cstdlib>

#include "core/auth/socket_peer_check.h"
#include "core/auth/unix_peer_identity.h"

namespace tavro {

// options_ is declared before relaxed_, so it is already filled when relaxed_ reads it. Asking for
// a relaxed check has effect only if the switch is built in as well. A null clock becomes the
// system clock because log() dereferences it.
SocketPeerGate::SocketPeerGate(SocketPeerGateOptions options, std::shared_ptr<LogSink> log,
                               std::shared_ptr<const WallClock> clock)
    : options_(std::move(options)),
      relaxed_(options_.relaxed && SocketPeerCheck::switchBuiltIn()),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()) {
    if (relaxed_) {
        // The parameter named log hides the method, hence this->.
        this->log(LogLevel::warn, "ipc.peer.checkDisabled",
            "Socket peer enforcement disabled by " + std::string(SocketPeerCheck::disableVariable) + "=1.", {});
    }
}

SocketPeerGateOptions SocketPeerGate::currentProcess(std::vector<std::string> expectedHostPaths) {
    SocketPeerGateOptions options;
    options.expectedHostPaths = std::move(expectedHostPaths);
    // The temporary string gives getenv a zero-terminated name; an unset variable reaches
    // relaxed() as null.
    options.relaxed = SocketPeerCheck::relaxed(std::getenv(std::string(SocketPeerCheck::disableVariable).c_str()));
    options.currentUserID = static_cast<std::uint32_t>(::geteuid());
    options.currentGroupID = static_cast<std::uint32_t>(::getegid());
    return options;
}

bool SocketPeerGate::enforcing() const { return !relaxed_; }

void SocketPeerGate::log(LogLevel level, std::string event, std::string message,
                         std::map<std::string, std::string> extra) const {
    logTo(log_.get(), *clock_, level, std::move(event), std::move(message), std::move(extra));
}

bool SocketPeerGate::serves(int fd) const {
    const std::string enforced = relaxed_ ? "false" : "true";
    SocketPeerObservation peer;
    try {
        peer = SocketPeerPolicy::observeSocketPeer(fd);
    } catch (const UnixPeerIdentityError& error) {
        // Without credentials nothing is known of the peer, so not even a
        // relaxed check serves it.
        log(LogLevel::warn, "ipc.peer.rejected", "Rejected socket peer before observation: " + error.userMessage(),
            {{"reason", "observeFailed"}, {"enforced", enforced}});
        return false;
    }
    const SocketPeerDecision decision = SocketPeerPolicy::evaluate(
        peer, options_.currentUserID, options_.currentGroupID, options_.expectedHostPaths);
    // Used for the log only, not for the decision. Groups count only when both are known: equal
    // users with groups 100 and 200 give false, but with one group absent give true.
    const bool sameUser = peer.effectiveUserID == options_.currentUserID &&
                          (!peer.effectiveGroupID || !options_.currentGroupID ||
                           *peer.effectiveGroupID == *options_.currentGroupID);
    std::map<std::string, std::string> extra{
        {"uid", std::to_string(peer.effectiveUserID)},
        {"sameUser", sameUser ? "true" : "false"},
        {"pid", std::to_string(peer.processID)},
        {"path", peer.executablePath.value_or("<unresolved>")},
        {"decision", decision.accepted() ? "accept" : "reject:" + std::string(rawValue(*decision.rejection))},
        {"enforced", enforced},
    };
    // Each outcome from here on moves extra into its one log call and returns, so the emptied map
    // is not used again.
    if (decision.accepted()) {
        log(LogLevel::info, "ipc.peer.observed", "Accepted native socket peer.", std::move(extra));
        return true;
    }
    const std::string reason(rawValue(*decision.rejection));
    if (SocketPeerCheck::serves(decision, relaxed_)) {
        log(LogLevel::info, "ipc.peer.bypassed", "Bypassed socket peer rejection (" + reason + ") via escape hatch.",
            std::move(extra));
        return true;
    }
    log(LogLevel::warn, "ipc.peer.rejected", "Rejected unauthorized socket peer (" + reason + ").", std::move(extra));
    return false;
}

}  // namespace tavro
