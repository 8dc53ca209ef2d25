/*
 * Connects to a Unix socket, identifies the program behind it and moves request and reply bytes
 * under deadlines. A caller runs connectUnix, isTrustedPeer, writeAll and readReplies in that
 * order on one descriptor, which it owns. No state is kept between calls and nothing here enforces
 * the order, so the caller must make the peer check before it writes. Both readers loop alike:
 * look at the clock, stop at the deadline, wait through the poller, then read one chunk.
 */
#include "host/bridge_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/auth/socket_peer_policy.h"
#include "core/platform/file_descriptor.h"
#include "core/protocol/bounded_line_buffer.h"
#include "core/protocol/ipc_protocol_error.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// sun_path holds 108 bytes with its terminating zero.
constexpr std::size_t maxAddressPathBytes = sizeof(sockaddr_un{}.sun_path) - 1;

// Accepts up to 107 bytes, so the last byte of sun_path stays zero. An embedded zero would cut the
// name short, and an empty path would leave a leading zero, which Linux takes for an abstract
// address.
bool fillAddress(sockaddr_un& address, const std::string& path) {
    if (path.empty() || path.size() > maxAddressPathBytes || path.find('\0') != std::string::npos) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Rounds up, so 0.3 ms left becomes a 1 ms wait; a zero timeout would make the callers' loops
// spin. The upper clamp keeps the value within the int that poll takes.
std::chrono::milliseconds waitFor(std::chrono::nanoseconds left) {
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left);
    return std::clamp(rounded, std::chrono::milliseconds(1), std::chrono::milliseconds(INT_MAX));
}

}  // namespace

const char* BridgeIOError::what() const noexcept {
    switch (kind_) {
    case Case::readFailed: return "reading from the Tavro socket failed";
    case Case::writeFailed: return "writing to the Tavro socket failed";
    case Case::connectionClosed: return "the Tavro socket accepted no bytes";
    case Case::tooManyReplies: return "Tavro sent more replies than a request may have";
    }
    return "Tavro bridge I/O failed";
}

Poller systemPoller() {
    return [](int fd, std::chrono::milliseconds timeout) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
        // Hang-up and error conditions count as ready too, since revents is not examined; the read
        // that follows reports them.
        return ready > 0 ? 1 : ready;
    };
}

std::optional<fs::path> BridgeSockets::folder(const char* runtimeDirectory) {
    if (runtimeDirectory == nullptr || runtimeDirectory[0] != '/') return std::nullopt;
    return fs::path(runtimeDirectory) / "tavro";
}

int BridgeClient::connectUnix(const fs::path& path) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return -1;
    sockaddr_un address;
    // Declared outside the block so the descriptor is still open when connect resolves the path.
    // With descriptor 7 and host.sock the address is /proc/self/fd/7/host.sock, 25 bytes however
    // deep the folder lies.
    FileDescriptor folder;
    if (!fillAddress(address, path.native())) {
        // Reached through the folder's descriptor: the working directory is
        // the whole process's and stays as it is.
        folder = FileDescriptor(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return -1;
        const std::string viaFolder =
            "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().string();
        if (!fillAddress(address, viaFolder)) return -1;
    }
    int result;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return -1;
    return fd.release();
}

// A bridge at /opt/tavro/bridge gives /opt/tavro/Tavro. A failed lookup gives an empty path, which
// isTrustedPeer refuses.
fs::path BridgeClient::expectedApplicationPath() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const auto normalized = SocketPeerPolicy::normalizePath(self.native());
    if (!normalized) return {};
    return fs::path(*normalized).parent_path() / BridgeSockets::applicationProgramName;
}

bool BridgeClient::isTrustedPeer(int fd, const fs::path& applicationPath) {
    if (applicationPath.empty()) return false;
    try {
        const SocketPeerObservation peer = SocketPeerPolicy::observeSocketPeer(fd);
        if (peer.processID <= 0 || peer.effectiveUserID != ::geteuid()) return false;
        if (!peer.effectiveGroupID || *peer.effectiveGroupID != ::getegid()) return false;
        if (!peer.executablePath) return false;
        const auto expected = SocketPeerPolicy::normalizePath(applicationPath.native());
        const auto actual = SocketPeerPolicy::normalizePath(*peer.executablePath);
        return expected && actual && *expected == *actual;
    } catch (...) {
        return false;
    }
}

void BridgeClient::writeAll(int fd, std::string_view bytes) {
    bool socket = true;
    while (!bytes.empty()) {
        // send goes first because it takes MSG_NOSIGNAL. On ENOTSOCK nothing was written, so write
        // gets the same bytes in this round and the flag keeps later rounds on write.
        ssize_t written = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
        if (socket && written < 0 && errno == ENOTSOCK) socket = false;
        if (!socket) written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw BridgeIOError(BridgeIOError::Case::writeFailed, errno);
        }
        if (written == 0) throw BridgeIOError(BridgeIOError::Case::connectionClosed);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

BridgeClient::ReplyEnd BridgeClient::readReplies(int fd, const ReplyReading& reading,
                                                 const std::function<void(std::string_view)>& onLine,
                                                 std::size_t& replies) {
    BoundedLineBuffer buffer(BridgeLimits::maxMessageBytes);
    const auto start = reading.clock->now();
    const auto deadline = start + reading.window;
    // Absent until a line was handed over, so a slow first reply has the whole window.
    std::optional<std::chrono::nanoseconds> lastReply;
    char chunk[BridgeLimits::readChunkBytes];
    // A normal end passes through finish, so a partial line is reported whether the reading ended
    // by close, quiet or deadline.
    const auto stop = [&](ReplyEnd end) {
        buffer.finish();
        return end;
    };
    for (;;) {
        const auto now = reading.clock->now();
        if (now >= deadline) return stop(ReplyEnd::windowExpired);
        auto wait = deadline - now;
        if (lastReply && reading.quietPeriod) {
            const auto since = now - *lastReply;
            if (since >= *reading.quietPeriod) return stop(ReplyEnd::quiet);
            // With a 1.5 s quiet period and the last reply at 10.0 s, a pass at 10.4 s waits at
            // most 1.1 s, and one at 11.5 s ends as quiet.
            wait = std::min(wait, *reading.quietPeriod - since);
        }
        const int ready = reading.poll(fd, waitFor(wait));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw BridgeIOError(BridgeIOError::Case::readFailed, errno);
        }
        if (ready == 0) continue;  // the loop's head decides what the time means
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw BridgeIOError(BridgeIOError::Case::readFailed, errno);
        }
        if (count == 0) return stop(ReplyEnd::closed);
        for (const std::string& line : buffer.push(std::string_view(chunk, static_cast<std::size_t>(count)))) {
            // Tested before the hand-over: with a limit of 64 the 65th line throws. The count is
            // not reset here, so the caller starts it at zero.
            if (replies >= reading.maxReplies) throw BridgeIOError(BridgeIOError::Case::tooManyReplies);
            onLine(line);
            ++replies;
            // Taken after onLine returns, so time spent in the callback is not counted as quiet.
            // Bytes of an unfinished line do not restart the period.
            lastReply = reading.clock->now();
        }
    }
}

std::optional<std::string> BridgeClient::readAllBounded(int fd, std::int64_t maxBytes, const MonotonicClock& clock,
                                                        const Poller& poll, std::chrono::nanoseconds window) {
    std::string bytes;
    const auto deadline = clock.now() + window;
    char chunk[BridgeLimits::readChunkBytes];
    for (;;) {
        const auto now = clock.now();
        if (now >= deadline) return std::nullopt;
        const int ready = poll(fd, waitFor(deadline - now));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw BridgeIOError(BridgeIOError::Case::readFailed, errno);
        }
        if (ready == 0) continue;
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw BridgeIOError(BridgeIOError::Case::readFailed, errno);
        }
        // End of input is the only success, so the sender has to close its side. Input that ends
        // at once gives an empty string, not an absent one.
        if (count == 0) return bytes;
        // Checked before the append, so the string stays within the bound: 128 full chunks of
        // 8,192 bytes make exactly 1,048,576 and pass, and one byte more throws.
        if (static_cast<std::int64_t>(bytes.size()) + count > maxBytes)
            throw IPCProtocolError::messageTooLarge(static_cast<std::int64_t>(bytes.size()) + count);
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
}

}  // namespace tavro
