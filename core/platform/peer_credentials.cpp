#include "core/platform/peer_credentials.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/platform/file_descriptor.h"
#include "core/util/text.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; older headers do not name it
#endif

namespace tavro {

namespace {

constexpr std::string_view deletedMarker = " (deleted)";
constexpr std::size_t maxPathBytes = 4096;

// A pidfd of the process, or -1 when it is gone or the kernel has no pidfds.
FileDescriptor openProcess(std::int32_t processID) {
    return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processID), 0)));
}

// The kernel's pidfd of the socket's peer, or -1 where it has none to give.
FileDescriptor peerProcessFD(int socketFD) {
    int fd = -1;
    socklen_t length = sizeof(fd);
    if (::getsockopt(socketFD, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) != 0 || length != sizeof(fd)) {
        return FileDescriptor();
    }
    return FileDescriptor(fd);
}

bool stillAlive(const FileDescriptor& process) {
    return ::syscall(SYS_pidfd_send_signal, process.get(), 0, nullptr, 0) == 0;
}

std::optional<std::string> readExecutableLink(std::int32_t processID) {
    const std::string link = "/proc/" + std::to_string(processID) + "/exe";
    std::string buffer(maxPathBytes, '\0');
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    if (buffer.find('\0') != std::string::npos || !text::isValidUtf8(buffer)) return std::nullopt;
    if (buffer.ends_with(deletedMarker)) return std::nullopt;
    return buffer;
}

// The read counts only when the process the pidfd holds is alive after it:
// a living process keeps its number, so /proc/PID was that process.
std::optional<std::string> executableOf(std::int32_t processID, const FileDescriptor& process) {
    if (processID <= 0 || process.get() < 0) return std::nullopt;
    auto path = readExecutableLink(processID);
    if (!path || !stillAlive(process)) return std::nullopt;
    return path;
}

}  // namespace

PeerCredentials readPeerCredentials(int socketFD) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socketFD, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        throw std::system_error(errno, std::system_category(), "SO_PEERCRED");
    }
    if (length != sizeof(credentials)) throw std::system_error(EINVAL, std::system_category(), "SO_PEERCRED");
    return PeerCredentials{static_cast<std::uint32_t>(credentials.uid), static_cast<std::uint32_t>(credentials.gid),
                           static_cast<std::int32_t>(credentials.pid)};
}

PeerProcess readPeerProcess(int socketFD) {
    PeerProcess peer;
    peer.credentials = readPeerCredentials(socketFD);
    FileDescriptor process = peerProcessFD(socketFD);
    if (process.get() < 0) process = openProcess(peer.credentials.processID);
    peer.executablePath = executableOf(peer.credentials.processID, process);
    return peer;
}

std::optional<std::string> processExecutablePath(std::int32_t processID) {
    if (processID <= 0) return std::nullopt;
    const FileDescriptor process = openProcess(processID);
    return executableOf(processID, process);
}

}  // namespace tavro
