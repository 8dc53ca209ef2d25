#pragma once
// Whether a listener serves the process at the other end of a socket it
// accepted (local_socket_listener.h): asked once per connection, on the
// listener's accepting thread, before the connection takes a slot. A peer
// that is refused is closed unserved and unanswered.

namespace tavro {

class PeerGate {
public:
    virtual ~PeerGate() = default;

    // Whether to serve the peer of the connected socket `fd`; false also
    // when the peer cannot be told.
    virtual bool serves(int fd) const = 0;
};

}  // namespace tavro
