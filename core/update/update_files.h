#pragma once
// Small file-system steps shared by the update code. Every failure is a
// std::system_error carrying the POSIX error and the path.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/platform/folder_creation.h"

namespace tavro {

// Reads a whole small file. Throws std::system_error when it cannot be read
// or is larger than `maxBytes` (EFBIG).
std::string readSmallFile(const std::filesystem::path& path, std::int64_t maxBytes);


// Removes a file or a whole tree without following symbolic links; an absent
// path is fine. Never throws: what cannot be removed stays.
void removeTreeQuietly(const std::filesystem::path& path) noexcept;

// Flushes a folder's entries so a rename inside it survives a power loss;
// file systems that cannot do so are accepted as they are.
void syncFolder(const std::filesystem::path& folder);

// A folder of our own (mode 0700) for one piece of update work, removed with
// everything in it when the object goes.
class PrivateWorkFolder {
public:
    // Creates `root`/`prefix`<UUID>; `root` must exist. Throws std::system_error.
    PrivateWorkFolder(const std::filesystem::path& root, const std::string& prefix);
    ~PrivateWorkFolder();
    PrivateWorkFolder(PrivateWorkFolder&& other) noexcept;
    PrivateWorkFolder& operator=(PrivateWorkFolder&&) = delete;
    PrivateWorkFolder(const PrivateWorkFolder&) = delete;
    PrivateWorkFolder& operator=(const PrivateWorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

[[noreturn]] void throwErrno(int error, const std::filesystem::path& path, const char* what);

}  // namespace tavro
