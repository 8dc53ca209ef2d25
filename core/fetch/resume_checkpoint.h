#pragma once
// The small file beside a single-connection download that lets a later run
// continue it: which source it belongs to, and the entity tag and size of
// the resource the partial file was cut from.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

struct Source;

namespace ResumeCheckpointLimits {
// The file is three short fields; anything larger is not ours.
inline constexpr std::int64_t maximumFileBytes = 4096;
inline constexpr std::string_view extension = "resume.json";
}  // namespace ResumeCheckpointLimits

struct ResumeCheckpoint {
    std::string sourceDigest;  // 64 lower-case hexadecimal digits
    std::string tag;           // strong entity tag, quotes included
    std::int64_t total = 0;    // bytes of the whole resource

    bool operator==(const ResumeCheckpoint&) const = default;

    // The destination path with ".resume.json" appended.
    static std::filesystem::path pathFor(const std::filesystem::path& dest);

    // The SHA-256 of the source's canonical JSON: a changed URL, referrer,
    // user agent, cookie or header gives another digest.
    static std::string digest(const Source& source);

    // Absent when the file is missing, unreadable, too large, or does not
    // hold a digest, a strong tag and a positive total: a fresh start is
    // always safe, and the tag goes back to the server in a header.
    static std::optional<ResumeCheckpoint> read(const std::filesystem::path& file);
    static std::optional<ResumeCheckpoint> decode(std::string_view text);

    // Replaces the file atomically. Throws std::system_error.
    void write(const std::filesystem::path& file) const;
    std::string encoded() const;
};

void to_json(nlohmann::json& j, const ResumeCheckpoint& checkpoint);
void from_json(const nlohmann::json& j, ResumeCheckpoint& checkpoint);

// The entity-tag rule: 2 to 1,024 bytes between double quotes of 0x21,
// 0x23-0x7E or 0x80-0xFF. A weak tag (W/"...") is not strong.
bool isStrongEntityTag(std::string_view tag);

}  // namespace tavro
