/*
 * Passes the results of recv and send through unchanged, so short counts, EINTR and other errno
 * values are left to the caller.
 */
#include "core/server/socket_descriptor_io.h"

#include <sys/socket.h>

namespace tavro {

ssize_t SocketDescriptorIo::read(int fd, void* buffer, std::size_t count) const { return ::recv(fd, buffer, count, 0); }

ssize_t SocketDescriptorIo::write(int fd, const void* buffer, std::size_t count) const {
    return ::send(fd, buffer, count, MSG_NOSIGNAL);
}

const DescriptorIo& socketDescriptorIo() {
    static const SocketDescriptorIo io;
    return io;
}

}  // namespace tavro
