#pragma once
// Whether the file at a path is still the file we saw: its device, inode,
// size, modification time and creation time. A check of a saved file is only
// trusted while its identity matches the file now at the path.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "core/platform/file_attributes.h"

namespace tavro {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bytes = 0;
    double modified = 0;  // seconds since 2001-01-01 00:00:00 UTC
    double created = 0;   // seconds since 2001-01-01 00:00:00 UTC

    // Exact comparison of all five, dates included.
    bool operator==(const FileIdentity&) const = default;

    // Absent unless the attributes describe a regular file with a device,
    // inode, a size that fits a signed 64-bit count and a modification time.
    // Where the file system records no birth time, `created` is the
    // modification time: that keeps identities of such files comparable (a
    // replaced or rewritten file still differs in inode, size or modification
    // time), where the status-change time would move with every rename,
    // permission or extended-attribute change of an untouched file.
    static std::optional<FileIdentity> fromAttributes(const FileAttributes& attributes);

    // The identity of the item at `path`, read without following a final
    // symbolic link (a link gives absent); absent when it cannot be read.
    static std::optional<FileIdentity> read(const std::filesystem::path& path);
};

// Seconds between 1970-01-01 and 2001-01-01, the reference date of the dates above.
inline constexpr std::int64_t referenceDateUnixSeconds = 978'307'200;

// Seconds since the reference date of a file time.
double referenceDateSeconds(const FileTime& time);

// Keys "device", "inode", "bytes", "modified", "created", all required.
void to_json(nlohmann::json& j, const FileIdentity& identity);
void from_json(const nlohmann::json& j, FileIdentity& identity);

}  // namespace tavro
