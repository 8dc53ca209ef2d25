#pragma once
// Creating the folders a state file lives in, with the mode its owner asks
// for (0700 for private state) given to every folder that is made, and
// keeping a private folder or file of this user's closed to everyone else.

#include <sys/types.h>

#include <filesystem>

namespace tavro {

// Creates `folder` and any missing parents with `mode` (before the umask);
// folders that exist are left as they are. Throws std::system_error carrying
// the POSIX error and the path, ENOTDIR when something other than a folder
// is in the way.
void createFolders(const std::filesystem::path& folder, mode_t mode);

// A private folder: made owner-only (0700, missing parents too, as the XDG
// base folders want) when it is missing; one of this user's that others may
// enter (made by hand, by an older version or under a wide umask) is closed
// to them. A link or a file in its place is left alone. Never throws: a
// failure is left to the folder's first use. Only for folders that are this
// program's own outright (the support and settings folders): a folder that
// is there is closed whatever it is.
void ensurePrivateFolder(const std::filesystem::path& folder) noexcept;

// A private file: made empty and owner-only (0600) when it is missing, and
// closed to others when it is this user's and open to them, so whatever is
// written into it later is never readable by anyone else. A link or a
// folder in its place is left alone. Never throws, as above.
void ensurePrivateFile(const std::filesystem::path& file) noexcept;

}  // namespace tavro
