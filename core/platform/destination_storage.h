#pragma once
// What kind of storage a destination folder lives on, and the facts of its
// volume. Removable and externally mounted volumes live under a few known
// roots (/media/USER, /run/media/USER, /mnt); network file systems (NFS, SMB,
// 9p, sshfs and other network FUSE mounts) are told apart by their type; and
// folders of desktop sync clients (Dropbox, OneDrive, ...) are recognised by
// their place in the home folder. The volume probe is injectable so that
// network and sync-client cases can be tested without such volumes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavro {

class MountTable;
struct MountEntry;

struct DestinationStorageKind {
    // Inside a sync client's folder; `provider` is its display name.
    struct CloudSynced {
        std::string provider;
        bool operator==(const CloudSynced&) const = default;
    };
    // On a removable, external or network volume mounted at `mountPath`.
    struct NetworkVolume {
        std::string mountPath;
        bool operator==(const NetworkVolume&) const = default;
    };
    struct Local {
        bool operator==(const Local&) const = default;
    };

    std::variant<CloudSynced, NetworkVolume, Local> value = Local{};

    static DestinationStorageKind cloudSynced(std::string provider) { return {CloudSynced{std::move(provider)}}; }
    static DestinationStorageKind networkVolume(std::string mountPath) {
        return {NetworkVolume{std::move(mountPath)}};
    }
    static DestinationStorageKind local() { return {Local{}}; }

    bool operator==(const DestinationStorageKind&) const = default;
};

// The facts of one volume, as the probe sees them.
struct DestinationVolumeProbeResult {
    bool isMounted = false;
    std::optional<bool> isLocalVolume;
    std::optional<std::string> mountPath;
    bool isWritable = false;
    std::optional<std::int64_t> availableCapacityBytes;
    std::optional<std::string> filesystemType;  // informational only

    bool operator==(const DestinationVolumeProbeResult&) const = default;
};

// Where this machine keeps removable volumes and sync-client folders.
struct StorageLayout {
    // A folder directly inside one of these roots is a volume's mount point.
    std::vector<std::string> volumeRoots;
    // Sync clients keep their folder directly inside the home folder.
    std::string homeFolder;

    // /media/USER, /run/media/USER and /mnt for the effective user, and the
    // home folder from $HOME (else the password database).
    static StorageLayout system();

    // The mount point a path would have as a removable volume: the volume root
    // followed by the path's next component.
    std::optional<std::string> volumesMountPath(std::string_view path) const;
    // The sync client whose folder holds the path, by display name.
    std::optional<std::string> cloudProvider(std::string_view path) const;
    // That sync client's top folder.
    std::optional<std::string> cloudContainerRoot(std::string_view path) const;

    bool operator==(const StorageLayout&) const = default;
};

class DestinationStorageDetector {
public:
    using Probe = std::function<std::optional<DestinationVolumeProbeResult>(const std::string& folder)>;

    // The production detector: the system probe over the system layout.
    static DestinationStorageDetector system();
    // A custom probe replaces the system probe everywhere; it must be callable
    // from any thread.
    explicit DestinationStorageDetector(std::optional<Probe> probe, StorageLayout layout = StorageLayout::system());

    DestinationStorageKind classify(std::string_view folder) const;
    // The custom probe when there is one, else the system probe.
    std::optional<DestinationVolumeProbeResult> probeVolume(std::string_view folder) const;

    bool hasCustomProbe() const { return customProbe_.has_value(); }
    const StorageLayout& layout() const { return layout_; }

    // The volume name shown to the user: the last component of the mount path
    // (given, or derived from the folder), else the folder's own name.
    std::string shareName(std::string_view folder, const std::optional<std::string>& mountPath) const;

    // Lexical form: "." and ".." resolved, repeated and trailing slashes gone.
    static std::string normalizedPath(std::string_view path);
    // The path with symbolic links of its existing part resolved, so a folder
    // that does not exist yet is judged by where its ancestors really are.
    static std::string resolvedPathThroughExistingAncestor(std::string_view path);

    // statfs, statvfs and the mount table; never fails, absent when nothing
    // can be said about the folder.
    std::optional<DestinationVolumeProbeResult> systemVolumeProbe(std::string_view folder) const;

    // The current mounts, as currentMounts() gives them, from a copy that is
    // read again only after the table changed; copies of this detector share
    // it.
    std::shared_ptr<const std::vector<MountEntry>> mounts() const;

private:
    // A resolved path, and whether its existing part is what realpath gave
    // (false through a dangling link, or when realpath failed).
    struct Resolution {
        std::string path;
        bool real = false;
    };
    static Resolution resolveThroughExistingAncestor(std::string_view path);
    std::optional<DestinationVolumeProbeResult> probeResolved(const Resolution& resolution) const;

    std::optional<Probe> customProbe_;
    StorageLayout layout_;
    std::shared_ptr<MountTable> mountTable_;
};

// One line of the mount table.
struct MountEntry {
    std::string mountPoint;
    std::string filesystemType;  // "ext4", "nfs4", "fuse.sshfs", ...

    bool operator==(const MountEntry&) const = default;
};

// The current mounts, in mount order (later entries cover earlier ones at the
// same place); empty when the table cannot be read.
std::vector<MountEntry> currentMounts();
// Parses the text of /proc/self/mountinfo; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// True for file systems whose data lives on another machine.
bool isNetworkFilesystem(std::string_view typeName, std::uint64_t magic);

}  // namespace tavro
