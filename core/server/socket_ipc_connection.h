#pragma once
// One accepted socket as a connection handler's connection: request lines
// are read in chunks of up to 4,096 bytes through a line buffer bounded at
// the protocol's 1 MiB (or the bound it is given), and replies are written
// whole. Desktop-workspace requests are refused on it.
//
// With a slot (connection_slots.h) every wait on the client is timed: from
// the moment a request line is wanted until it is complete, and for the
// whole of each reply's write. The listener ends a wait that passes its
// deadline by shutting the socket down, which this connection sees as the
// end of its input or a failed write.

#include <cerrno>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/bounded_line_buffer.h"
#include "core/protocol/ipc_connection.h"
#include "core/protocol/ipc_protocol.h"
#include "core/protocol/native_message_frame.h"
#include "core/server/connection_slots.h"
#include "core/server/socket_descriptor_io.h"

namespace tavro {

namespace SocketConnectionLimits {
inline constexpr std::size_t readChunkBytes = 4096;
}  // namespace SocketConnectionLimits

// A read of the socket failed; carries errno.
class SocketIOError : public std::exception {
public:
    enum class Case { readFailed };

    static SocketIOError readFailed(int errorNumber) { return SocketIOError(Case::readFailed, errorNumber); }

    Case kind() const { return kind_; }
    int errorNumber() const { return errorNumber_; }
    std::string code() const { return "readFailed"; }
    const char* what() const noexcept override { return "socket read failed"; }
    bool operator==(const SocketIOError& other) const {
        return kind_ == other.kind_ && errorNumber_ == other.errorNumber_;
    }

private:
    SocketIOError(Case kind, int errorNumber) : kind_(kind), errorNumber_(errorNumber) {}
    Case kind_;
    int errorNumber_;
};

class SocketIPCConnection final : public IPCConnection {
public:
    // `fd` stays the caller's to close. `slots` (with the connection's
    // slot) times the waits; null: untimed. A line longer than
    // `maxLineBytes` is refused (below).
    explicit SocketIPCConnection(int fd, const DescriptorIo& io = socketDescriptorIo(), ConnectionSlots* slots = nullptr,
                                 ConnectionSlots::Id slot = 0,
                                 std::size_t maxLineBytes = TavroIPCProtocol::maxMessageBytes);

    // Throws SocketIOError readFailed, and the line buffer's
    // IPCProtocolError messageTooLarge (a line over the bound) and
    // unterminatedMessage (input that ends inside a line).
    std::optional<std::string> readLine() override;
    // Throws NativeFrame::IOError with the errno of a failed write.
    void writeLine(std::string_view bytes) override;
    bool allowDesktopWorkspace() const override { return false; }

    // What the connection holds of an unfinished line and of lines read
    // ahead; never more than the line bound plus one read chunk.
    std::size_t bufferedBytes() const;

private:
    int fd_;
    const DescriptorIo& io_;
    ConnectionSlots* slots_;
    ConnectionSlots::Id slot_;
    BoundedLineBuffer lineBuffer_;
    std::deque<std::string> pendingLines_;
};

}  // namespace tavro
