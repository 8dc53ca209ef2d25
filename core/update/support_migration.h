#pragma once
// Earlier installations kept their state under the earlier product's name:
// the support folder $XDG_DATA_HOME/Zendrofel and the settings suite
// "com.zendrofel.app". This brings what they left into the current support
// folder ($XDG_DATA_HOME/Tavro) and settings once, and recognises the
// earlier default output folder.
//
// What moves is the job file "jobs.json" together with its side files
// ("jobs.archive.json", the earlier downloads, and "jobs.workspace.json",
// the queues and categories its rows name): all of them or none, so rows
// never arrive without the archive and workspace they refer to. Each copy is
// a private file (0600) in a private folder (0700). Programs never move:
// the earlier "helpers" folder holds downloaded tools that were checked
// against nothing this installation trusts, so it stays behind and the
// tools are fetched again through the signed tool manifest. The earlier
// folder is never changed, and nothing in the current folder is replaced.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/user_defaults_store.h"

namespace tavro {

namespace SupportMigration {

inline constexpr std::string_view directoryName = "Tavro";
inline constexpr std::string_view legacyDirectoryName = "Zendrofel";
inline constexpr std::string_view legacyDefaultsSuiteName = "com.zendrofel.app";
inline constexpr std::string_view defaultsMigrationMarker = "didMigrateZendrofelDefaultsToTavroV1";

// The files copied from the earlier folder: "jobs.json".
std::span<const std::string> copiedFiles();
// A copied file's side files, named by replacing its extension with
// "archive.json" and with "workspace.json".
std::vector<std::string> sideFiles(std::string_view fileName);

// `applicationSupport` is the user's data folder ($XDG_DATA_HOME). Creates
// the current folder (0700, with missing parents); its failure is thrown as
// std::system_error. When the earlier folder is a folder, each copied file
// that is a regular file there comes over with those of its side files that
// exist, provided none of them exists in the current folder and each of them
// is a regular file; links and other kinds of item are never followed or
// copied. A failed copy is thrown as std::system_error after removing
// what this call copied. True when anything was copied.
bool migrateIfNeeded(const std::filesystem::path& applicationSupport);

// Once per settings store: unless `current` reads true for the marker, each
// distinct key of `keys` (the marker excepted) that `current` lacks and
// `legacy` holds is copied, and the marker is set, also when `legacy` is
// null or nothing was copied. True when any value was copied.
bool migrateDefaultsIfNeeded(UserDefaultsStore& current, const UserDefaultsStore* legacy,
                             std::span<const std::string> keys);

// True when the folder's last component is exactly "Zendrofel" and its
// parent's is exactly "Downloads".
bool isLegacyDefaultOutput(const std::filesystem::path& folder);

}  // namespace SupportMigration

}  // namespace tavro
