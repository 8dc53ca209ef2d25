#pragma once
// The file work of fetching: side files beside a destination, sizes, appends
// and atomic replacement. Bodies move between files in fixed blocks, so
// memory stays flat however large the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tavro {

namespace FetchFiles {
// The block size of every copy between files.
inline constexpr std::int64_t copyBlockBytes = 262'144;
// The extension of the file that receives a body before it is judged and
// moved or appended into place.
inline constexpr std::string_view bodyExtension = "body";
}  // namespace FetchFiles

// `path` with "." and `extension` appended: clip.mp4 -> clip.mp4.resume.json.
std::filesystem::path sidePath(const std::filesystem::path& path, std::string_view extension);

// The size of a regular file; absent when it is missing or not readable as one.
std::optional<std::int64_t> regularFileSize(const std::filesystem::path& path);

// The whole file when it is readable and holds at most `limit` bytes;
// absent otherwise. Reads at most `limit` + 1 bytes, so an oversized file
// costs no more than that.
std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::int64_t limit);

// Removes a file, ignoring every failure.
void removeQuietly(const std::filesystem::path& path) noexcept;

// Creates an empty file or truncates an existing one. Throws std::system_error.
void truncateFile(const std::filesystem::path& path);

// Cuts a file back to `size` bytes (a shorter file is left as it is), so
// bytes written after that point are gone. Throws std::system_error.
void cutFile(const std::filesystem::path& path, std::int64_t size);

// Writes `bytes` as the whole file through a temporary beside it and a
// rename, so a reader sees the old file or the new one. Throws std::system_error.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` into the file (created when missing) from `offset` on,
// leaving its other bytes alone. Throws std::system_error.
void writeFileAt(const std::filesystem::path& path, std::int64_t offset, std::string_view bytes);

// Moves `from` onto `to`, replacing it. Throws std::system_error.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Appends the first `count` bytes of `from` to `to`, whose size must be
// `expectedEnd` when opened. Returns false, writing nothing, when `to` has
// another size. Throws std::system_error for a file that cannot be opened,
// read or written, or that holds fewer than `count` bytes, and
// CancellationError between blocks when the token is stopped.
bool appendFileContents(const std::filesystem::path& from, std::int64_t count, const std::filesystem::path& to,
                        std::optional<std::int64_t> expectedEnd, std::stop_token token);

}  // namespace tavro
