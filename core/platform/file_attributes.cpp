/*
 * Turns one statx call into optional fields, so that a fact the file system did not supply stays
 * absent instead of reading as zero. A separate existence check uses plain stat and, unlike the
 * reader, follows links.
 */
#include "core/platform/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace tavro {

namespace {

FileTime fileTime(const statx_timestamp& timestamp) {
    return FileTime{timestamp.tv_sec, timestamp.tv_nsec};
}

}  // namespace

std::optional<FileAttributes> readFileAttributes(const std::filesystem::path& path, std::error_code& error) {
    struct statx info {};
    int rc;
    do {
        // The birth time is not among the basic stats, so it is requested by its own bit.
        rc = ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                     STATX_BASIC_STATS | STATX_BTIME, &info);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    error.clear();

    FileAttributes attributes;
    // The kernel sets a bit in stx_mask for each field it filled in; a field is copied only when
    // its bit is set.
    if (info.stx_mask & STATX_TYPE) {
        switch (info.stx_mode & S_IFMT) {
            case S_IFREG: attributes.type = FileAttributes::Type::regular; break;
            case S_IFDIR: attributes.type = FileAttributes::Type::directory; break;
            case S_IFLNK: attributes.type = FileAttributes::Type::symbolicLink; break;
            default: attributes.type = FileAttributes::Type::other; break;
        }
    }
    // The device numbers have no mask bit, so the device is set on every success.
    attributes.device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    if (info.stx_mask & STATX_INO) attributes.inode = info.stx_ino;
    if (info.stx_mask & STATX_SIZE) attributes.size = info.stx_size;
    if (info.stx_mask & STATX_NLINK) attributes.linkCount = info.stx_nlink;
    if (info.stx_mask & STATX_MTIME) attributes.modified = fileTime(info.stx_mtime);
    if (info.stx_mask & STATX_BTIME) attributes.created = fileTime(info.stx_btime);
    return attributes;
}

// False for a dangling link, and also when stat fails for another reason, such as a folder that
// may not be searched.
bool fileExistsFollowingLinks(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace tavro
