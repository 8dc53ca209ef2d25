#pragma once
// Creating the folders a state file lives in, with the mode its owner asks
// for (0700 for private state) given to every folder that is made.

#include <sys/types.h>

#include <filesystem>

namespace tavro {

// Creates `folder` and any missing parents with `mode` (before the umask);
// folders that exist are left as they are. Throws std::system_error carrying
// the POSIX error and the path, ENOTDIR when something other than a folder
// is in the way.
void createFolders(const std::filesystem::path& folder, mode_t mode);

}  // namespace tavro
