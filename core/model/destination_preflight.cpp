/*
 * Judges whether a folder can take a download and words the result for the user. The path text is
 * validated first, then classified as network, cloud or local, and each kind goes to its own
 * inspector. An inspector lets the detector's custom probe answer when there is one, and otherwise
 * asks the file system in order: volume or sync folder present, nearest existing directory, write
 * access, free space. The first step that fails decides the status, so a missing volume is
 * reported before permissions or space are looked at.
 */
#include "core/model/destination_preflight.h"

#include <cstdint>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/model/download_destination.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/platform/held_temporary.h"

namespace tavro {
namespace {

using Status = DestinationPreflightStatus;

std::string lastComponent(std::string_view path) {
    const std::string normalized = DestinationStorageDetector::normalizedPath(path);
    const auto slash = normalized.find_last_of('/');
    return slash == std::string::npos ? normalized : normalized.substr(slash + 1);
}

// Purely textual: "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, which is how
// the climb in nearestExistingDirectory notices that it has reached the top.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

Status notWritable(std::string message) { return {Status::NotWritable{std::move(message)}}; }

// The folder itself when it is a directory, else its nearest existing
// ancestor; none when that ancestor is not a directory (a file stands where a
// folder is expected) or lies above `stop`.
std::optional<std::string> nearestExistingDirectory(std::string_view from, const std::optional<std::string>& stop) {
    std::string current = DestinationStorageDetector::normalizedPath(from);
    // Both paths are normalized because the checks below compare them as plain text.
    const std::optional<std::string> stopPath =
        stop ? std::optional<std::string>(DestinationStorageDetector::normalizedPath(*stop)) : std::nullopt;
    while (true) {
        struct stat info {};
        // Any stat failure, not only a missing entry, counts as absent here and sends the search
        // one level up. stat follows symbolic links, so a link to a directory is accepted as a
        // directory.
        if (::stat(current.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) return current;
            return std::nullopt;
        }
        // `stop` itself has been tried by now and does not exist, so nothing inside the boundary
        // is left to try.
        if (stopPath && current == *stopPath) return std::nullopt;
        const std::string parent = parentOf(current);
        if (parent == current) return std::nullopt;
        // The parent must be `stop` or lie below it at a component boundary. With stop
        // "/Volumes/NAS" (12 characters), the parent "/Volumes/NAS2/x" shares the prefix, but the
        // character at index 12 is '2' and not '/', so the search ends. A stop that ends with a
        // slash already carries its boundary. The size test comes first so the index stays in
        // range.
        if (stopPath && parent != *stopPath &&
            !(parent.starts_with(*stopPath) &&
              (stopPath->ends_with('/') || (parent.size() > stopPath->size() && parent[stopPath->size()] == '/')))) {
            return std::nullopt;
        }
        current = parent;
    }
}

// Any one positive answer is enough: the probe of the mount path, the probe of the folder, then a
// mount table entry at the same normalized path. A probe that reports "not mounted" does not
// settle the matter, as the later sources are still asked.
bool isMountedVolume(const std::string& mountPath, const DestinationStorageDetector& detector,
                     std::string_view folder) {
    if (const auto probe = detector.probeVolume(mountPath); probe && probe->isMounted) return true;
    if (const auto probe = detector.probeVolume(folder); probe && probe->isMounted) return true;
    const std::string wanted = DestinationStorageDetector::normalizedPath(mountPath);
    for (const auto& mount : *detector.mounts()) {
        if (DestinationStorageDetector::normalizedPath(mount.mountPoint) == wanted) return true;
    }
    return false;
}

// Permission bits and the read-only flag first; with `createProbeFile` also a
// real file, created exclusively so it can never take over an existing one,
// and always removed.
bool isDirectoryWritable(const std::string& folder, bool createProbeFile) {
    // Creating an entry in a directory needs both write and search permission, hence the two bits
    // together.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    if (!createProbeFile) return true;
    // A failure to create the probe and a failure to remove it both count as not writable,
    // provided they arrive as a std::exception.
    try {
        // Held, so a kill before its removal leaves it to the leftover sweep.
        HeldTemporary::file(folder, "probe", "", 0600).remove();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Space open to an unprivileged process: f_bavail counts blocks in units of f_frsize, so 1000
// blocks of 4096 bytes give 4096000. A product too large for a signed 64-bit value is capped at
// INT64_MAX. Zero is returned as absent, the same as a failed statvfs, and spaceRule then does not
// block.
std::optional<std::int64_t> availableCapacityBytes(const std::string& folder) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) return std::nullopt;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(space.f_bavail), static_cast<std::uint64_t>(space.f_frsize),
                               &bytes) ||
        bytes > static_cast<std::uint64_t>(INT64_MAX)) {
        bytes = static_cast<std::uint64_t>(INT64_MAX);
    }
    if (bytes < 1) return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

// An unknown or zero capacity, or an unknown requirement, never blocks.
Status spaceRule(std::optional<std::int64_t> available, std::optional<std::int64_t> required,
                 const DestinationStorageKind& kind) {
    // An exact fit passes: 500 bytes available for 500 required is Ready, 499 is
    // InsufficientSpace. The positive checks keep zero and negative figures from blocking.
    if (available && *available > 0 && required && *required > 0 && *available < *required) {
        return {Status::InsufficientSpace{*available, required, std::string(PreflightMessages::space)}};
    }
    return {Status::Ready{kind}};
}

// Only this inspector takes `probeWriteFile`, so a real probe file is written for network volumes
// alone. An answer from a custom probe returns earlier and leaves the disk untouched.
Status inspectNetwork(std::string_view folder, const std::string& mountPath, std::optional<std::int64_t> required,
                      const DestinationStorageDetector& detector, bool probeWriteFile,
                      const DestinationStorageKind& kind) {
    const std::string share = detector.shareName(folder, mountPath);
    auto offline = [&] {
        return Status{Status::Offline{share, mountPath, DestinationPreflight::offlineMessage(share)}};
    };
    // The folder's own answer wins over that of its mount path. When the custom probe knows
    // neither, the code falls through to the real file system checks.
    if (detector.hasCustomProbe()) {
        auto probe = detector.probeVolume(folder);
        if (!probe) probe = detector.probeVolume(mountPath);
        if (probe) {
            if (!probe->isMounted) return offline();
            if (!probe->isWritable) return notWritable(DestinationPreflight::permissionsMessage(folder));
            return spaceRule(probe->availableCapacityBytes, required, kind);
        }
    }
    // This has to come before the directory search: the mount point of a disconnected share can
    // remain as an ordinary local directory, which the search would accept as the destination.
    if (!isMountedVolume(mountPath, detector, folder)) return offline();
    // Bounded by the mount path, so a missing folder is not judged by a directory outside the
    // share.
    const auto existing = nearestExistingDirectory(folder, mountPath);
    if (!existing) return notWritable(DestinationPreflight::invalidPathMessage(folder));
    if (!isDirectoryWritable(*existing, probeWriteFile)) {
        return notWritable(DestinationPreflight::permissionsMessage(*existing));
    }
    return spaceRule(availableCapacityBytes(*existing), required, kind);
}

// There is no boundary for the search here, so a folder that does not exist yet is judged by
// whichever ancestor exists, up to the root. The search comes back empty when that ancestor is not
// a directory. The messages are fixed texts that do not name the folder, unlike those for network
// and cloud folders.
Status inspectLocal(std::string_view folder, std::optional<std::int64_t> required,
                    const DestinationStorageDetector& detector, const DestinationStorageKind& kind) {
    if (detector.hasCustomProbe()) {
        if (const auto probe = detector.probeVolume(folder)) {
            if (!probe->isMounted) return notWritable(std::string(PreflightMessages::localUnavailable));
            if (!probe->isWritable) return notWritable(std::string(PreflightMessages::localPermissions));
            return spaceRule(probe->availableCapacityBytes, required, kind);
        }
    }
    const auto existing = nearestExistingDirectory(folder, std::nullopt);
    if (!existing) return notWritable(std::string(PreflightMessages::localPath));
    if (!isDirectoryWritable(*existing, false)) return notWritable(std::string(PreflightMessages::localPermissions));
    return spaceRule(availableCapacityBytes(*existing), required, kind);
}

Status inspectCloud(std::string_view folder, const std::string& provider, std::optional<std::int64_t> required,
                    const DestinationStorageDetector& detector, const DestinationStorageKind& kind) {
    const auto& layout = detector.layout();
    std::string root = DestinationStorageDetector::normalizedPath(folder);
    // The path with links resolved is tried first, so a folder reached through a link into a sync
    // folder still finds its container. Next comes the path as given, and if neither yields a
    // container the folder stands as its own root.
    if (auto r = layout.cloudContainerRoot(DestinationStorageDetector::resolvedPathThroughExistingAncestor(folder))) {
        root = *r;
    } else if (auto r2 = layout.cloudContainerRoot(folder)) {
        root = *r2;
    }
    auto unavailable = [&] {
        return Status{Status::CloudProviderUnavailable{provider, DestinationPreflight::providerMessage(provider)}};
    };
    if (detector.hasCustomProbe()) {
        auto probe = detector.probeVolume(folder);
        if (!probe) probe = detector.probeVolume(root);
        if (probe) {
            if (!probe->isMounted) return unavailable();
            if (!probe->isWritable) return notWritable(DestinationPreflight::permissionsMessage(folder));
            return spaceRule(probe->availableCapacityBytes, required, kind);
        }
    }
    struct stat info {};
    // A container that is missing or is not a directory is reported as the provider being
    // unavailable, not as a bad path, so the user is told to open the sync client.
    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return unavailable();
    // Subfolders of the container may be missing; the search stops at the container, whose
    // presence was just established.
    const auto existing = nearestExistingDirectory(folder, root);
    if (!existing) return notWritable(DestinationPreflight::invalidPathMessage(folder));
    if (!isDirectoryWritable(*existing, false)) {
        return notWritable(DestinationPreflight::permissionsMessage(*existing));
    }
    return spaceRule(availableCapacityBytes(*existing), required, kind);
}

}  // namespace

std::optional<std::string> DestinationPreflightStatus::errorMessage() const {
    return std::visit(
        [](const auto& s) -> std::optional<std::string> {
            // The branch must be resolved at compile time because Ready has no `message`. Any
            // other alternative added to the variant needs that member, or this visitor will not
            // compile.
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Ready>) {
                return std::nullopt;
            } else {
                return s.message;
            }
        },
        value);
}

// Offline and CloudProviderUnavailable do not store a kind, so it is rebuilt from the mount path
// or provider they carry. NotWritable and InsufficientSpace keep nothing to rebuild it from.
std::optional<DestinationStorageKind> DestinationPreflightStatus::storageKind() const {
    if (const auto* ready = std::get_if<Ready>(&value)) return ready->kind;
    if (const auto* offline = std::get_if<Offline>(&value)) {
        return DestinationStorageKind::networkVolume(offline->mountPath);
    }
    if (const auto* cloud = std::get_if<CloudProviderUnavailable>(&value)) {
        return DestinationStorageKind::cloudSynced(cloud->provider);
    }
    return std::nullopt;
}

DestinationPreflightStatus DestinationPreflight::inspectDestination(std::string_view folder,
                                                                    std::optional<std::int64_t> requiredBytes,
                                                                    const DestinationStorageDetector& detector,
                                                                    bool probeWriteFile) {
    // Runs before classification so that a malformed path reaches neither the detector nor the
    // disk. Only validation is covered by the catch clauses: its own message is shown for an
    // EngineError, a fixed text for anything else, while exceptions from the detector go on to the
    // caller.
    try {
        validateFolder(folder);
    } catch (const EngineError& error) {
        return notWritable(error.message());
    } catch (...) {
        return notWritable(std::string(PreflightMessages::absoluteFolder));
    }
    const DestinationStorageKind kind = detector.classify(folder);
    if (const auto* network = std::get_if<DestinationStorageKind::NetworkVolume>(&kind.value)) {
        return inspectNetwork(folder, network->mountPath, requiredBytes, detector, probeWriteFile, kind);
    }
    if (const auto* cloud = std::get_if<DestinationStorageKind::CloudSynced>(&kind.value)) {
        return inspectCloud(folder, cloud->provider, requiredBytes, detector, kind);
    }
    return inspectLocal(folder, requiredBytes, detector, kind);
}

void DestinationPreflight::verifyWritableDestination(std::string_view folder,
                                                     std::optional<std::int64_t> requiredBytes,
                                                     const DestinationStorageDetector& detector) {
    const auto status = inspectDestination(folder, requiredBytes, detector, true);
    // Ready is the one status without a message, so the presence of a message is the failure test.
    if (const auto message = status.errorMessage()) throw EngineError::http(*message);
}

std::string DestinationPreflight::offlineMessage(std::string_view shareName) {
    return "Destination volume '" + std::string(shareName) + "' is offline or disconnected. Mount the share and retry.";
}

std::string DestinationPreflight::providerMessage(std::string_view provider) {
    return "Cloud storage folder for '" + std::string(provider) + "' is unavailable. Open " + std::string(provider) +
           " and retry.";
}

std::string DestinationPreflight::invalidPathMessage(std::string_view folder) {
    return "Could not write to '" + lastComponent(folder) + "'. Check that the folder path is valid.";
}

std::string DestinationPreflight::permissionsMessage(std::string_view folder) {
    return "Could not write to '" + lastComponent(folder) + "'. Check its permissions.";
}

DestinationPreflightStatus preflightFolder(std::string_view path, std::optional<std::int64_t> requiredBytes,
                                          const DestinationStorageDetector& detector) {
    return DestinationPreflight::inspectDestination(path, requiredBytes, detector);
}

// Only an absent folder falls back to the default. A folder that is present but empty is inspected
// as it is, and validateFolder refuses it for lacking a leading slash.
DestinationPreflightStatus preflight(const DownloadDestination& destination, std::string_view defaultFolder,
                                     std::optional<std::int64_t> requiredBytes,
                                     const DestinationStorageDetector& detector) {
    return DestinationPreflight::inspectDestination(destination.folder ? std::string_view(*destination.folder)
                                                                       : defaultFolder,
                                                    requiredBytes, detector);
}

}  // namespace tavro
