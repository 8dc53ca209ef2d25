#pragma once
// Copies a verified install folder to a new place beside its destination, so
// the final swap is a rename within one file system.

#include <filesystem>
#include <stop_token>

namespace tavro {

// Creates `to` (which must not exist) and copies `from` into it without
// following links: folders 0755, files with their execute bit (0755 or
// 0644) and synchronised to disk, links with their target. Anything else in
// `from` fails the copy. Throws std::system_error and CancellationError;
// what was copied stays for the caller to remove.
void copyInstallTree(const std::filesystem::path& from, const std::filesystem::path& to, std::stop_token token = {});

}  // namespace tavro
