#pragma once
// Whether a tool on disk may be run. A tool found in a folder that someone
// else can write could be swapped for any program between two runs, so a
// tool is used only from a location nobody but the user can change: the
// file and the folder that holds it (and, for a tool reached through a
// symbolic link, the folder of the link and the folder of the file it ends
// at) belong to the user or to the system administrator, and none of them
// is writable by its group or by others.

#include <sys/types.h>

#include <filesystem>

namespace tavro {

// Whose files count as the user's own. The administrator (uid 0) always
// counts: it can change any file anyway.
struct ToolOwner {
    uid_t user;

    // The effective user of this process.
    static ToolOwner currentUser();
};

namespace ToolLocationTrust {
// True when `path` names (through symbolic links) a regular file this
// process may execute and every item named above passes the ownership and
// write rules. Never throws: what cannot be examined is not trusted.
bool isTrustedExecutable(const std::filesystem::path& path, ToolOwner owner = ToolOwner::currentUser());
// True when `path` itself (a symbolic link is not followed, and is never
// trusted) is a folder or regular file that belongs to the user or the
// administrator and that neither its group nor others may write.
bool isOwnedAndNotShared(const std::filesystem::path& path, ToolOwner owner = ToolOwner::currentUser());
}  // namespace ToolLocationTrust

}  // namespace tavro
