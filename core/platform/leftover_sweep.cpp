#include "core/platform/leftover_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/platform/file_descriptor.h"
#include "core/platform/file_locks.h"
#include "core/platform/held_temporary.h"
#include "core/util/crypto.h"

namespace tavro::LeftoverSweep {

namespace {

namespace fs = std::filesystem;

// The names in the folder open as `folder`, "." and ".." left out.
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    if (listed < 0) return names;
    DIR* stream = ::fdopendir(listed);
    if (stream == nullptr) {
        ::close(listed);
        return names;
    }
    ::rewinddir(stream);
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `name` in `folder` opened without following a link and locked, when it is
// still the entry `listed` and nobody holds its lock; else an empty
// descriptor.
FileDescriptor lockedEntry(int folder, const char* name, const struct stat& listed) {
    const bool isFolder = S_ISDIR(listed.st_mode);
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (isFolder ? O_DIRECTORY : 0);
    FileDescriptor entry(::openat(folder, name, O_RDONLY | flags));
    if (entry.get() < 0) return FileDescriptor();
    struct stat opened {};
    if (::fstat(entry.get(), &opened) != 0 || !sameEntry(opened, listed)) return FileDescriptor();
    if (!FileLocks::tryLockExclusive(entry.get())) {
        // An exclusive lock on a network share needs a file open for writing.
        if (errno != EBADF || isFolder) return FileDescriptor();
        entry = FileDescriptor(::openat(folder, name, O_WRONLY | flags));
        if (entry.get() < 0 || ::fstat(entry.get(), &opened) != 0 || !sameEntry(opened, listed) ||
            !FileLocks::tryLockExclusive(entry.get()))
            return FileDescriptor();
    }
    // Still under its name once locked: a maker that lost the race to us
    // took another name.
    if (!FileLocks::stillNamesAt(entry.get(), folder, name)) return FileDescriptor();
    return entry;
}

}  // namespace

std::vector<std::string> sweepFolder(const fs::path& folder) {
    std::vector<std::string> removed;
    // The folder itself may be a link (a download folder the user linked
    // elsewhere); nothing inside it is followed.
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return removed;
    for (const std::string& name : namesIn(dir.get())) {
        const HeldTemporaryForm form = heldTemporaryForm(name);
        if (form == HeldTemporaryForm::none) continue;
        struct stat listed {};
        if (::fstatat(dir.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool fits = form == HeldTemporaryForm::file ? S_ISREG(listed.st_mode) : S_ISDIR(listed.st_mode);
        if (!fits) continue;
        const FileDescriptor locked = lockedEntry(dir.get(), name.c_str(), listed);
        if (locked.get() < 0) continue;
        // Removed while locked, so a maker that has just created it and not
        // yet taken its lock finds it gone and takes another name.
        bool gone = false;
        if (form == HeldTemporaryForm::file) {
            gone = ::unlinkat(dir.get(), name.c_str(), 0) == 0;
        } else {
            std::error_code error;
            fs::remove_all(folder / name, error);
            gone = !error;
        }
        if (gone) removed.push_back(name);
    }
    return removed;
}

std::vector<fs::path> setAside(const fs::path& folder, const std::function<bool(std::string_view name)>& keep) {
    std::vector<fs::path> aside;
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return aside;
    for (const std::string& name : namesIn(dir.get())) {
        if (keep(name)) continue;
        struct stat listed {};
        if (::fstatat(dir.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A link is renamed too (it is only a name here); a file or folder
        // only while its lock is free.
        FileDescriptor locked;
        if (!S_ISLNK(listed.st_mode)) {
            locked = lockedEntry(dir.get(), name.c_str(), listed);
            if (locked.get() < 0) continue;
        }
        const std::string hidden = std::string(HeldTemporaryNames::prefix) + makeUuid();
        if (::renameat2(dir.get(), name.c_str(), dir.get(), hidden.c_str(), RENAME_NOREPLACE) == 0)
            aside.push_back(folder / hidden);
    }
    return aside;
}

}  // namespace tavro::LeftoverSweep
