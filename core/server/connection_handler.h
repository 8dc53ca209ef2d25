#pragma once
// What a listener hands each connection it accepted to (local_socket_listener.h):
// serve() reads the client's lines, answers them and returns when it is done
// with the connection, which the listener then closes.
//
// Called on the connection's own thread, for any number of connections at
// once. Every wait on the client is bounded by the connection itself; a wait
// on anything else (another thread, the network) must wake when `token` is
// stopped, which is how the listener ends its connections when it stops.

#include <stop_token>

#include "core/protocol/ipc_connection.h"

namespace tavro {

class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;

    // Never throws; what goes wrong ends this connection only.
    virtual void serve(IPCConnection& connection, std::stop_token token) noexcept = 0;
};

}  // namespace tavro
