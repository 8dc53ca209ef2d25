#pragma once
// The peer gate of a socket for this user's own programs, whichever they
// are: a peer is served when the kernel's credentials of the connection
// (SO_PEERCRED) name this process's effective user. A peer whose
// credentials cannot be read is refused.

#include <cstdint>

#include "core/server/peer_gate.h"

namespace tavro {

class SameUserPeerGate final : public PeerGate {
public:
    // This process's effective user.
    SameUserPeerGate();
    explicit SameUserPeerGate(std::uint32_t userID) : userID_(userID) {}

    bool serves(int fd) const override;

private:
    std::uint32_t userID_;
};

}  // namespace tavro
