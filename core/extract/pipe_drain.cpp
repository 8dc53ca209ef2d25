/*
 * Empties a pipe by asking poll with no wait before each read, so a writer that stays silent
 * cannot hold the caller.
 */
#include "core/extract/pipe_drain.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tavro {

std::string drainWithoutBlocking(int fd) {
    std::string result;
    if (fd < 0) return result;
    std::vector<char> buffer(PipeDrainLimits::readBytes);
    while (result.size() < PipeDrainLimits::maximumBytes) {
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        // Hang-up counts as readable because buffered bytes may remain; the read returns 0 once
        // they are gone.
        if (ready <= 0 || !(entry.revents & (POLLIN | POLLHUP))) break;
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return result;
}

}  // namespace tavro
