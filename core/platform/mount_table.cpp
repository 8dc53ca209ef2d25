#include "core/platform/mount_table.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

namespace tavro {
namespace {

const auto noMounts = std::make_shared<const std::vector<MountEntry>>();

}  // namespace

MountTable::MountTable() { current(); }

bool MountTable::readLocked() {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) return false;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return false;
        }
    }
    mounts_ = std::make_shared<const std::vector<MountEntry>>(parseMountInfo(text));
    return true;
}

std::shared_ptr<const std::vector<MountEntry>> MountTable::current() {
    const std::lock_guard lock(mutex_);
    if (fd_.get() < 0) {
        fd_ = FileDescriptor(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        if (fd_.get() < 0) return noMounts;
        mounts_.reset();
    }
    pollfd watch{fd_.get(), POLLPRI, 0};
    const int polled = ::poll(&watch, 1, 0);
    // A change since the last poll, a poll that could not answer, or no
    // copy yet: read the table again. A change during the read shows at the
    // next poll, so no change is ever missed.
    const bool changed = polled < 0 || (polled > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0);
    if ((changed || !mounts_) && !readLocked()) {
        // A table that cannot be read now is opened afresh next time.
        fd_ = FileDescriptor();
        mounts_.reset();
        return noMounts;
    }
    return mounts_;
}

}  // namespace tavro
