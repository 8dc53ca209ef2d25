#pragma once
// Unpacks a release archive (zip, or tar with or without gzip or xz) into a
// folder of our own, refusing anything that could reach outside it or bring
// in what an install folder never holds: absolute names, ".." components,
// symbolic links that point outside the folder (also through other links),
// hard links to anything but a file unpacked before, devices, pipes and
// sockets, set-user and set-group bits, a name that repeats, and more
// entries or bytes than the limits allow. libarchive's secure-extraction
// flags stand behind these checks.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tavro {

namespace UpdateArchiveLimits {
inline constexpr std::int64_t maximumEntries = 50'000;
// Unpacked bytes of all files together.
inline constexpr std::int64_t maximumTotalBytes = 2LL * 1024 * 1024 * 1024;
}  // namespace UpdateArchiveLimits

struct UpdateArchiveLimitsConfig {
    std::int64_t maximumEntries = UpdateArchiveLimits::maximumEntries;
    std::int64_t maximumTotalBytes = UpdateArchiveLimits::maximumTotalBytes;
};

class UpdateArchiveError : public std::exception {
public:
    enum class Case {
        unreadable,       // not an archive of a known format, or damaged
        unsafeEntry,      // an entry that could reach outside or is not allowed
        tooManyEntries,
        tooLarge,
        writeFailed,      // the unpacked file could not be written
    };

    UpdateArchiveError(Case kind, std::string detail);

    Case kind() const { return kind_; }
    std::string code() const;
    // Names the entry and the reason, for logs.
    const std::string& detail() const { return detail_; }
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string detail_;
    std::string message_;
};

// Unpacks the archive read from `archiveFd` (from its start; the
// descriptor's own offset is left alone) into `destination`, an empty folder
// that must exist. Files get mode 0755 when the archive marks any execute
// bit, else 0644; folders 0755. Throws UpdateArchiveError and
// CancellationError; what was unpacked before a failure stays for the caller
// to remove with the folder.
void extractUpdateArchive(int archiveFd, const std::filesystem::path& destination, std::stop_token token = {},
                          const UpdateArchiveLimitsConfig& limits = {});

// The normalised relative form of an archive entry name ("a/./b/" gives
// "a/b"); absent when it is empty, absolute or has a ".." component.
std::optional<std::string> normalizedArchivePath(std::string_view name);

// True when a symbolic link at relative path `linkPath` with the target
// `target` stays inside the folder by its text alone: relative, and never
// above the folder's top at any step.
bool isContainedLinkTarget(std::string_view linkPath, std::string_view target);

}  // namespace tavro
