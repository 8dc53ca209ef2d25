#pragma once
// Whether a socket peer is served, given the peer policy's decision.
//
// A shipped build always enforces the decision. Only a build configured for
// the test suites (TAVRO_TEST_SWITCHES) honours the environment switch
// TAVRO_DISABLE_SOCKET_PEER_CHECK=1, and even there the switch relaxes only
// the executable rules: a peer of another user or group, or without a
// process identifier, is refused whatever it says. A peer whose
// credentials could not be read at all is never served.

#include <string_view>

#include "core/auth/socket_peer_policy.h"

namespace tavro::SocketPeerCheck {

inline constexpr std::string_view disableVariable = "TAVRO_DISABLE_SOCKET_PEER_CHECK";

// Whether this build honours the switch at all.
bool switchBuiltIn();

// The switch's state for the value of the environment variable (null when it
// is not set): relaxed only in a build with the switch and for exactly "1".
bool relaxed(const char* environmentValue);

bool serves(const SocketPeerDecision& decision, bool relaxed);

}  // namespace tavro::SocketPeerCheck
