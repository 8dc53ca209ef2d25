/*
 * Provides the error type for single-instance start-up, picks the folder for the lock and socket
 * files, and takes the lock. A caller needs the folder first, then passes a file path to
 * tryAcquire. Another holder of the lock is an ordinary result, an empty optional, while trouble
 * with the folder or the file is thrown as SingleInstanceError.
 */
#include "app/shell/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/private_runtime_folder.h"

namespace tavro {
namespace fs = std::filesystem;

namespace {

std::string sentence(SingleInstanceError::Case c) {
    using C = SingleInstanceError::Case;
    switch (c) {
        case C::folderUnavailable: return "Tavro has no private folder to make sure it runs only once";
        case C::lockFailed: return "Tavro could not make sure it runs only once";
        case C::socketPathTooLong: return "The path of Tavro's instance socket is too long";
        case C::listenFailed: return "Tavro could not listen for later starts";
        case C::notAnswering: return "Tavro is already running but did not answer";
    }
    return "Tavro could not make sure it runs only once";
}

std::string errnoText(int code) { return std::strerror(code); }

}  // namespace

// The detail goes in brackets before the full stop, so it should have none of its own:
// notAnswering with "no answer in time" gives "Tavro is already running but did not answer (no
// answer in time)."
SingleInstanceError::SingleInstanceError(Case kind, std::string detail) : kind_(kind), message_(sentence(kind)) {
    if (!detail.empty()) message_ += " (" + detail + ")";
    message_ += ".";
}

std::string SingleInstanceError::code() const {
    switch (kind_) {
        case Case::folderUnavailable: return "folderUnavailable";
        case Case::lockFailed: return "lockFailed";
        case Case::socketPathTooLong: return "socketPathTooLong";
        case Case::listenFailed: return "listenFailed";
        case Case::notAnswering: return "notAnswering";
    }
    return "lockFailed";
}

fs::path InstanceFiles::folder(const char* runtimeDirectory, const fs::path& support) {
    try {
        return PrivateRuntimeFolder::ensure(runtimeDirectory);
    } catch (const PrivateRuntimeFolderError& error) {
        // Only the unavailable case falls through to the support folder. Other failures of the
        // runtime folder are reported, not worked around.
        if (error.kind() != PrivateRuntimeFolderError::Case::unavailable) {
            throw SingleInstanceError(SingleInstanceError::Case::folderUnavailable, error.userMessage());
        }
    }
    // Outside a desktop session: the support folder, provided it is private.
    struct stat info {};
    // lstat does not follow a link, so a link in place of the support folder fails the S_ISDIR
    // test below even if it points to a suitable folder.
    if (::lstat(support.c_str(), &info) != 0) {
        throw SingleInstanceError(SingleInstanceError::Case::folderUnavailable, support.string() + ": " + errnoText(errno));
    }
    // The mask 077 covers the group's and others' permissions: 0700 passes, while 0750 leaves 050
    // and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        throw SingleInstanceError(SingleInstanceError::Case::folderUnavailable,
                                  support.string() + " is not a private folder of this user");
    }
    return support;
}

std::optional<InstanceLock> InstanceLock::tryAcquire(const fs::path& file) {
    // O_NOFOLLOW makes the open fail on a link, and the file's content is neither read nor
    // changed, as only the lock on it matters.
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw SingleInstanceError(SingleInstanceError::Case::lockFailed, file.string() + ": " + errnoText(errno));
    struct stat info {};
    // Asks about the opened descriptor, not the path, so the answer holds for the very file that
    // gets locked.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw SingleInstanceError(SingleInstanceError::Case::lockFailed, file.string() + " is not a plain file");
    }
    // LOCK_NB returns at once instead of waiting for the holder to exit. flock belongs to the
    // opened file, so a second call in this process while the first lock is held also gets
    // nothing.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw SingleInstanceError(SingleInstanceError::Case::lockFailed, file.string() + ": " + errnoText(errno));
    }
    // The lock lasts as long as this descriptor is open, so the caller must keep the returned
    // object.
    return InstanceLock(std::move(fd));
}

}  // namespace tavro
