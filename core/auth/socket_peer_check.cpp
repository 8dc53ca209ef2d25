/*
 * Turns a policy decision and the switch's state into a yes or no for one peer. Both relaxed and
 * serves test the build gate, so passing true to serves changes nothing in a build without the
 * switch.
 */
#include "core/auth/socket_peer_check.h"

namespace tavro {

bool SocketPeerCheck::switchBuiltIn() {
#ifdef TAVRO_TEST_SWITCHES
    return true;
#else
    return false;
#endif
}

bool SocketPeerCheck::relaxed(const char* environmentValue) {
    return switchBuiltIn() && environmentValue != nullptr && std::string_view(environmentValue) == "1";
}

bool SocketPeerCheck::serves(const SocketPeerDecision& decision, bool relaxed) {
    if (decision.accepted()) return true;
    if (!relaxed || !switchBuiltIn()) return false;
    // Reading rejection is valid here: accepted() returned false above, so it holds a reason.
    switch (*decision.rejection) {
    case SocketPeerRejectionReason::unresolvedExecutablePath:
    case SocketPeerRejectionReason::unexpectedExecutablePath:
        return true;
    case SocketPeerRejectionReason::invalidProcessID:
    case SocketPeerRejectionReason::userMismatch:
    case SocketPeerRejectionReason::groupMismatch:
        return false;
    }
    return false;
}

}  // namespace tavro
