/*
 * Takes a non-blocking flock, retried when a signal interrupts it, and compares an open descriptor
 * with what a name refers to now.
 */
#include "core/platform/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace tavro::FileLocks {

bool tryLockExclusive(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool stillNamesAt(int fd, int folder, const char* name) {
    struct stat opened {};
    struct stat named {};
    // Inode numbers are unique only within one device, so both must match; a missing name gives
    // false.
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool stillNames(int fd, const std::filesystem::path& path) { return stillNamesAt(fd, AT_FDCWD, path.c_str()); }

}  // namespace tavro::FileLocks
