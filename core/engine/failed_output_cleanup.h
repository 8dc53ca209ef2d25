#pragma once
// Removes files a download attempt produced when its result no longer
// counts, and nothing else. A file goes only while it is still the very file
// that was produced (same device, inode, size, modification and creation
// time), still a plain regular file with a single link, and still inside the
// folder the job wrote to. The removal does not trust the first check alone:
// it walks down from the folder again by directory descriptors without
// following any link and compares the identity once more right before the
// unlink, so a tree changed in between is left alone. Anything that fails a
// test stays where it is; nothing is thrown, logged or shown.
//
// Synchronous; the job queue runs it on its own executor.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/file_identity.h"
#include "core/model/produced_output.h"

namespace tavro::FailedOutputCleanup {

// Each output in turn, independently: confinedRegularFile, then
// removeRegularFile on what it found.
void remove(const std::vector<ProducedOutput>& outputs, const std::filesystem::path& root);

// The first check. The file's resolved path when `path` is absolute, holds
// no NUL and no ".." component; `root` resolves (links followed) to a folder
// other than "/"; the item at `path` (a final link not followed) is a regular
// file with exactly `identity` and one link; and its resolved path lies
// strictly inside the resolved root. Otherwise nothing.
std::optional<std::filesystem::path> confinedRegularFile(std::string_view path, const FileIdentity& identity,
                                                         const std::filesystem::path& root);

// The removal of what confinedRegularFile found: from the resolved root down
// by descriptors opened without following links, the last entry examined
// without following a link must still be a regular file with one link and the
// recorded device, inode and size, and the file's identity must still match
// in full; then it is unlinked from its folder's descriptor. True when it was
// removed.
bool removeRegularFile(const std::filesystem::path& file, const FileIdentity& identity,
                       const std::filesystem::path& root);

}  // namespace tavro::FailedOutputCleanup
