#pragma once
// The attributes of one file-system item as the system's file checks need
// them, read with statx.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tavro {

struct FileTime {
    std::int64_t seconds = 0;       // since 1970-01-01 00:00:00 UTC
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

struct FileAttributes {
    enum class Type { regular, directory, symbolicLink, other };

    std::optional<Type> type;
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> inode;
    std::optional<std::uint64_t> size;  // as the kernel reports it, unsigned
    std::optional<FileTime> modified;
    // The birth time; absent where the file system does not record one.
    std::optional<FileTime> created;
    // How many names the file has (hard links).
    std::optional<std::uint64_t> linkCount;

    bool operator==(const FileAttributes&) const = default;
};

// Reads the attributes of `path` without following a final symbolic link.
// Absent with `error` set (ENOENT, ENOTDIR, EACCES, ...) when it cannot.
std::optional<FileAttributes> readFileAttributes(const std::filesystem::path& path, std::error_code& error);

// Whether something exists at `path`, following symbolic links.
bool fileExistsFollowingLinks(const std::filesystem::path& path);

}  // namespace tavro
