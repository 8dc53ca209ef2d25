/*
 * Opens a listening socket on a loopback port the kernel picks and never accepts on it, so
 * connections stay queued until the destructor closes it.
 */
#include "tests/support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavro::testkit {

SilentListener::SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, which makes the kernel choose a free one; getsockname then
    // reads the choice back into the same struct.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // close may change errno, and the destructor does not run for a constructor that throws.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "silent listener");
    }
    port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

// A queued connection makes a listening socket readable, and polling does not take it off the
// queue.
bool SilentListener::connectionArrived(std::chrono::milliseconds wait) const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace tavro::testkit
