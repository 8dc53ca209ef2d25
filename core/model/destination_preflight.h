#pragma once
// Whether a download can be written into a folder now: the folder is an
// absolute local path, its volume is mounted, its sync client's folder is
// present, it can be written and it has room. Every problem becomes a status
// whose message the user sees; nothing is cached, every call looks afresh.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/platform/destination_storage.h"

namespace tavro {

struct DownloadDestination;

struct DestinationPreflightStatus {
    struct Ready {
        DestinationStorageKind kind;
        bool operator==(const Ready&) const = default;
    };
    // The folder's volume is not mounted.
    struct Offline {
        std::string shareName;
        std::string mountPath;  // where the volume belongs
        std::string message;
        bool operator==(const Offline&) const = default;
    };
    struct CloudProviderUnavailable {
        std::string provider;
        std::string message;
        bool operator==(const CloudProviderUnavailable&) const = default;
    };
    // Invalid, missing or read-only.
    struct NotWritable {
        std::string message;
        bool operator==(const NotWritable&) const = default;
    };
    struct InsufficientSpace {
        std::int64_t availableBytes = 0;
        std::optional<std::int64_t> requiredBytes;
        std::string message;
        bool operator==(const InsufficientSpace&) const = default;
    };

    std::variant<Ready, Offline, CloudProviderUnavailable, NotWritable, InsufficientSpace> value;

    bool isReady() const { return std::holds_alternative<Ready>(value); }
    // Absent for a ready folder, the status's message otherwise.
    std::optional<std::string> errorMessage() const;
    // The kind for ready, the volume for offline, the provider for a missing
    // sync folder; absent otherwise.
    std::optional<DestinationStorageKind> storageKind() const;

    bool operator==(const DestinationPreflightStatus&) const = default;
};

namespace PreflightMessages {
inline constexpr std::string_view absoluteFolder =
    "Choose an absolute local folder without parent or device path components.";
inline constexpr std::string_view localPath = "Could not prepare the download folder. Check its path.";
inline constexpr std::string_view localPermissions = "Could not write to the download folder. Check its permissions.";
inline constexpr std::string_view localUnavailable = "The download folder is unavailable.";
inline constexpr std::string_view space = "The destination folder does not have enough free space.";
}  // namespace PreflightMessages

struct DestinationPreflight {
    DestinationPreflight() = delete;

    // The preflight. `probeWriteFile` also creates and removes a probe file in
    // folders on external or network volumes, whose permission bits alone
    // cannot be trusted; the engine and the queue ask for it before writing.
    static DestinationPreflightStatus inspectDestination(std::string_view folder,
                                                         std::optional<std::int64_t> requiredBytes,
                                                         const DestinationStorageDetector& detector,
                                                         bool probeWriteFile = false);

    // The full preflight with the write probe; throws EngineError http with
    // the status's message unless the folder is ready.
    static void verifyWritableDestination(std::string_view folder, std::optional<std::int64_t> requiredBytes,
                                          const DestinationStorageDetector& detector);

    static std::string offlineMessage(std::string_view shareName);
    static std::string providerMessage(std::string_view provider);
    static std::string invalidPathMessage(std::string_view folder);
    static std::string permissionsMessage(std::string_view folder);
};

// The preflight (without the write probe) of a folder path as typed.
DestinationPreflightStatus preflightFolder(std::string_view path, std::optional<std::int64_t> requiredBytes,
                                          const DestinationStorageDetector& detector);

// The same for one destination: its folder, else the default output folder.
DestinationPreflightStatus preflight(const DownloadDestination& destination, std::string_view defaultFolder,
                                     std::optional<std::int64_t> requiredBytes,
                                     const DestinationStorageDetector& detector);

}  // namespace tavro
