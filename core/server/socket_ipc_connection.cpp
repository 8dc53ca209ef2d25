/*
 * Turns the socket's byte stream into lines and writes replies through the same descriptor calls.
 * readLine hands out lines read ahead first, and reads chunks into the line buffer only when none
 * are queued. Both directions hold a TimedWait while they may block, so the slot counts as waiting
 * for that stretch.
 */
#include "core/server/socket_ipc_connection.h"

#include <array>
#include <cstdint>

namespace tavro {

namespace {

// Marks one wait on the client in the connection's slot for as long as it
// lasts, also when it ends in an exception.
class TimedWait {
public:
    TimedWait(ConnectionSlots* slots, ConnectionSlots::Id slot) : slots_(slots), slot_(slot) {
        if (slots_) slots_->beginWait(slot_);
    }
    ~TimedWait() {
        if (slots_) slots_->endWait(slot_);
    }
    // A copy would end the same wait a second time.
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;

private:
    ConnectionSlots* slots_;
    ConnectionSlots::Id slot_;
};

}  // namespace

SocketIPCConnection::SocketIPCConnection(int fd, const DescriptorIo& io, ConnectionSlots* slots,
                                         ConnectionSlots::Id slot, std::size_t maxLineBytes)
    : fd_(fd), io_(io), slots_(slots), slot_(slot), lineBuffer_(static_cast<std::int64_t>(maxLineBytes)) {}

std::optional<std::string> SocketIPCConnection::readLine() {
    if (!pendingLines_.empty()) {
        std::string line = std::move(pendingLines_.front());
        pendingLines_.pop_front();
        return line;
    }
    // One deadline for the whole line, however it is dripped.
    const TimedWait wait(slots_, slot_);
    std::array<char, SocketConnectionLimits::readChunkBytes> chunk;
    for (;;) {
        const ssize_t got = io_.read(fd_, chunk.data(), chunk.size());
        if (got < 0) {
            // A signal interrupted the read; the retry stays inside the same wait, so it does not
            // restart the deadline.
            if (errno == EINTR) continue;
            throw SocketIOError::readFailed(errno);
        }
        if (got == 0) {
            // finish() throws when the input stops inside a line, so nullopt means the client
            // ended between lines.
            lineBuffer_.finish();
            return std::nullopt;
        }
        // One chunk can complete several lines: of three, the first is returned now and the next
        // two calls return the others without reading or waiting.
        for (auto& line : lineBuffer_.push(std::string_view(chunk.data(), static_cast<std::size_t>(got))))
            pendingLines_.push_back(std::move(line));
        if (!pendingLines_.empty()) {
            if (slots_) slots_->lineRead(slot_);
            std::string line = std::move(pendingLines_.front());
            pendingLines_.pop_front();
            return line;
        }
    }
}

void SocketIPCConnection::writeLine(std::string_view bytes) {
    const TimedWait wait(slots_, slot_);
    NativeFrame::writeAll(fd_, bytes, io_);
}

std::size_t SocketIPCConnection::bufferedBytes() const {
    std::size_t total = lineBuffer_.bufferedBytes();
    for (const auto& line : pendingLines_) total += line.size();
    return total;
}

}  // namespace tavro
