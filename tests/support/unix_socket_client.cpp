/*
 * Connects to a Unix stream socket and moves bytes over it with plain blocking-style loops. The
 * descriptor is passed from call to call and stays owned by the caller; neither sending nor
 * reading closes it.
 */
#include "tests/support/unix_socket_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro::testkit {

int connectUnixSocket(const std::filesystem::path& path, bool nonBlocking) {
    sockaddr_un address{};
    // The path needs room for its terminating zero, which the zeroed struct supplies. On Linux
    // sun_path has 108 bytes, so 107 is the longest path accepted; a longer one is refused rather
    // than cut short.
    if (path.native().size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The caller reads errno to learn why connecting failed, and close could overwrite it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        // send may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string readUntilClosed(int fd, std::chrono::milliseconds limit) {
    std::string all;
    // The deadline is fixed once, so the limit covers the whole exchange and a server that
    // trickles bytes cannot extend it.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0) || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return all + "<open>";
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly end; an error such as a reset counts as closed too, and what came
        // before it is kept.
        if (got <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace tavro::testkit
