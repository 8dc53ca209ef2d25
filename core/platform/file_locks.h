#pragma once
// The two steps every lock-guarded clean-up of this system takes: an
// exclusive flock(2) tried without waiting, and the check that a name still
// names the file one holds open (a sweep elsewhere may have removed or
// replaced it between the creation and the lock).

#include <filesystem>

namespace tavro::FileLocks {

// True when `fd` now holds the exclusive lock; false with errno set
// otherwise (EWOULDBLOCK: someone else holds it; others: the file system
// keeps no such locks, for one).
bool tryLockExclusive(int fd);

// Whether `path` (its last component not followed) is the file or folder
// open as `fd`.
bool stillNames(int fd, const std::filesystem::path& path);
// The same for `name` inside the folder open as `folder`.
bool stillNamesAt(int fd, int folder, const char* name);

}  // namespace tavro::FileLocks
