#pragma once
// One client connection of the local protocol, as the request server and the
// authentication handshake see it: newline-framed messages in, bytes out.
// The socket behind it, its read bounds and deadlines belong to the
// implementation; both calls block the calling worker until done.

#include <optional>
#include <string>
#include <string_view>

namespace tavro {

class IPCConnection {
public:
    virtual ~IPCConnection() = default;

    // The next message's bytes without its line end; absent when the input
    // has ended. Throws on a read failure or when the input breaks the line
    // bound (the caller then ends the connection).
    virtual std::optional<std::string> readLine() = 0;

    // Writes exactly the given bytes (a caller appends the line feed itself).
    // Throws when they cannot all be written.
    virtual void writeLine(std::string_view bytes) = 0;

    // Whether a message on this connection may carry "desktopWorkspace".
    virtual bool allowDesktopWorkspace() const { return true; }
};

}  // namespace tavro
