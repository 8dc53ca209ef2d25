#pragma once
// The small file beside a finished plain-file download that lets a later run
// of the same source take the file as it is, without a request: the digest
// of the source it came from, the identity the file had when it was finished
// (device, inode, size, modification and birth time) and, when the download
// read the file back while it was written, its SHA-256. A rename keeps the
// identity; a rewrite, a touch or another file under the name does not, and
// the note then speaks for nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/model/file_identity.h"
#include "core/platform/file_attributes.h"

namespace tavro {

namespace FinishedDownloadNoteLimits {
// Two digests and five numbers; anything larger is not ours.
inline constexpr std::int64_t maximumFileBytes = 4096;
inline constexpr std::string_view extension = "finished.json";
}  // namespace FinishedDownloadNoteLimits

struct FinishedDownloadNote {
    std::string sourceDigest;           // ResumeCheckpoint::digest of the source
    FileIdentity file;                  // the file as it was finished
    std::optional<std::string> sha256;  // 64 lower-case hexadecimal digits

    bool operator==(const FinishedDownloadNote&) const = default;

    // The destination path with ".finished.json" appended.
    static std::filesystem::path pathFor(const std::filesystem::path& dest);

    // The note of a file of the source of `sourceDigest` finished with
    // `attributes`; absent for attributes that name no regular file
    // (FileIdentity::fromAttributes).
    static std::optional<FinishedDownloadNote> of(std::string sourceDigest, const FileAttributes& attributes,
                                                  std::optional<std::string> sha256);

    // Whether the note speaks for a file of the source of `sourceDigest`
    // that has `attributes` now.
    bool describes(std::string_view sourceDigest, const FileAttributes& attributes) const;

    // Absent when the file is missing, unreadable, too large, or does not
    // hold a source digest, a whole identity of a size of at least 0, and a
    // SHA-256 (when there is one) in the form above: taking a file on a
    // note is a shortcut, and without it the file is only fetched again.
    static std::optional<FinishedDownloadNote> read(const std::filesystem::path& file);
    static std::optional<FinishedDownloadNote> decode(std::string_view text);

    // Replaces the file atomically. Throws std::system_error.
    void write(const std::filesystem::path& file) const;
    std::string encoded() const;
};

// Keys "sourceDigest", "file" (file_identity.h) and "sha256" when present.
void to_json(nlohmann::json& j, const FinishedDownloadNote& note);
void from_json(const nlohmann::json& j, FinishedDownloadNote& note);

}  // namespace tavro
