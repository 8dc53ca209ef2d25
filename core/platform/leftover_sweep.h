#pragma once
// Finding and removing what a crash or a kill -9 left behind: the held
// temporaries (held_temporary.h) of a run that ended without removing them,
// in folders a user sees, and entries of a private work folder that nothing
// uses any more. Only names this system alone writes are touched, never
// through a symbolic link, and never a temporary whose lock someone holds,
// in this process or another: a download, a thumbnail or a clip that is
// being written stays.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::LeftoverSweep {

// Removes from `folder` itself (not its subfolders) every regular file with
// a held file's name and every folder, with all it holds, with a held
// folder's name, whose lock is free. Nothing else: not a link (nor what it
// points to), not an entry of another name or of the other kind (a folder
// with a file's name), not a temporary whose lock is held or cannot be
// tried. Returns the names removed. Never fails: what cannot be read or
// removed stays.
std::vector<std::string> sweepFolder(const std::filesystem::path& folder);

// In `folder`, a private work folder every entry of which is this
// system's: each entry `keep` does not want and nobody holds a lock on is
// renamed to a new hidden name, at once, and returned by its new path, so
// it can be removed later, however long that takes, without a new use of
// its old name meeting it. Never fails: what cannot be read or renamed
// stays.
std::vector<std::filesystem::path> setAside(const std::filesystem::path& folder,
                                            const std::function<bool(std::string_view name)>& keep);

}  // namespace tavro::LeftoverSweep
