/*
 * Compares the peer's user ID with the one fixed at construction, and turns a std::system_error
 * from the credentials read into a refusal.
 */
#include "core/server/same_user_peer_gate.h"

#include <unistd.h>

#include <system_error>

#include "core/platform/peer_credentials.h"

namespace tavro {

SameUserPeerGate::SameUserPeerGate() : userID_(static_cast<std::uint32_t>(::geteuid())) {}

bool SameUserPeerGate::serves(int fd) const {
    try {
        return readPeerCredentials(fd).userID == userID_;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace tavro
