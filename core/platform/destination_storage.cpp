/*
 * Decides whether a folder is on a network volume, in a cloud sync folder or local, and measures
 * the volume that holds it. A path is first resolved through links and its nearest existing
 * ancestor. StorageLayout then judges it by location alone, and only when that finds nothing does
 * classify probe the file system. The system probe joins statfs, the mount table and statvfs, and
 * isNetworkFilesystem judges the type they report. Folders need not exist yet, so most steps
 * handle missing tails.
 */
#include "core/platform/destination_storage.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/platform/mount_table.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Empty parts are dropped, so "/media//ana/" gives "media" and "ana", and "/" gives nothing.
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        auto end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        if (end > begin) out.emplace_back(path.substr(begin, end - begin));
        // Stepping past the end of the text is what ends the loop, as `begin` then exceeds the
        // size.
        begin = end + 1;
    }
    return out;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only ASCII letters change, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string lastComponent(std::string_view path) {
    const auto all = pieces(path);
    return all.empty() ? std::string() : all.back();
}

// Looks at the link itself, so a dangling link counts as existing.
bool existsNoFollow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The root is its own parent, and a path without a slash also gives "/", so loops that climb with
// this come to an end.
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The sync clients recognised by the name of their folder in the home folder,
// lower-cased: an exact name or a prefix (clients add " (Personal)", "-Work").
struct SyncClientFolder {
    std::string_view prefix;
    // An exact entry keeps a short name from taking in others: "Box" matches, "Boxes" does not.
    bool exact;
    std::string_view provider;
};
// Prefixes must be lower case, because the folder name is lowered before the comparison.
constexpr std::array<SyncClientFolder, 13> syncClientFolders = {{
    {"dropbox", false, "Dropbox"},
    {"onedrive", false, "OneDrive"},
    {"googledrive", false, "Google Drive"},
    {"google drive", false, "Google Drive"},
    {"box", true, "Box"},
    {"box-", false, "Box"},
    {"box ", false, "Box"},
    {"nextcloud", false, "Nextcloud"},
    {"owncloud", false, "ownCloud"},
    {"pclouddrive", false, "pCloud"},
    {"mega", true, "MEGA"},
    {"yandex.disk", false, "Yandex Disk"},
    {"seafile", false, "Seafile"},
}};

std::optional<std::string> syncProviderForFolderName(std::string_view name) {
    const std::string lower = lowerAscii(name);
    for (const auto& entry : syncClientFolders) {
        // "OneDrive - Work" is lowered to "onedrive - work" and matches the prefix "onedrive".
        if (entry.exact ? lower == entry.prefix : lower.starts_with(entry.prefix)) return std::string(entry.provider);
    }
    return std::nullopt;
}

// The home-folder component that holds `path`, when the path lies inside the
// home folder at least one level deep.
std::optional<std::string> homeChild(std::string_view home, std::string_view path) {
    const std::string h = DestinationStorageDetector::normalizedPath(home);
    // With "/" as home every top-level folder would count as a home child, so neither that nor an
    // empty home is accepted.
    if (h.empty() || h == "/") return std::nullopt;
    // The slash after the home path is required, or "/home/anabel" would pass as lying inside
    // "/home/ana".
    if (!path.starts_with(h) || path.size() <= h.size() || path[h.size()] != '/') return std::nullopt;
    const auto rest = pieces(path.substr(h.size()));
    if (rest.empty()) return std::nullopt;
    return rest.front();
}

// Mount-table paths escape blanks, tabs, newlines and backslashes as octal.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three more characters must follow the backslash; anything that is not a full octal
        // escape is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto digits = field.substr(i + 1, 3);
            bool octal = digits.size() == 3;
            for (char d : digits) octal = octal && d >= '0' && d <= '7';
            if (octal) {
                // For "\040" this is 0, 4 shifted left by 3, and 0, which makes 32, a blank.
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The mount that holds `path`: the longest mount point that is the path or
// one of its ancestors; the last such entry wins.
std::optional<MountEntry> mountHolding(const std::string& path, const std::vector<MountEntry>& mounts) {
    std::optional<MountEntry> best;
    for (const auto& m : mounts) {
        // The root needs its own test, since the character after its one slash is not another
        // slash. The slash test for other mounts keeps "/mnt/ab" out of "/mnt/a".
        const bool holds = m.mountPoint == "/" || path == m.mountPoint ||
                           (path.starts_with(m.mountPoint) && path.size() > m.mountPoint.size() &&
                            path[m.mountPoint.size()] == '/');
        // Equal lengths replace the earlier find, because a later mount on the same point covers
        // the one before it.
        if (holds && (!best || m.mountPoint.size() >= best->mountPoint.size())) best = m;
    }
    return best;
}

// Compared with the f_type that statfs reports, when the type name has not settled the matter.
constexpr std::array<std::uint64_t, 11> networkMagics = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x01021997,  // 9p
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x00C36400,  // Ceph
    0x73757245,  // Coda
    0x564C,      // NCP
    0x0BD00BD0,  // Lustre
};

// Matched as whole names, which is why "nfs" and "nfs4" both appear.
constexpr std::array<std::string_view, 13> networkTypes = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "coda", "ncpfs", "glusterfs", "lustre", "davfs",
};

// FUSE subtypes that reach another machine.
constexpr std::array<std::string_view, 12> networkFuseTypes = {
    "sshfs", "rclone", "s3fs", "gcsfuse", "goofys", "curlftpfs", "gvfsd-fuse", "google-drive-ocamlfuse",
    "onedriver", "glusterfs", "ceph-fuse", "davfs2",
};

std::optional<std::string> userName() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed size to suggest, so a size of our own is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, so both are checked. The name points
    // into `buffer` and is copied into a string before that goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        return std::string(result->pw_name);
    }
    return std::nullopt;
}

std::string systemHomeFolder() {
    // A relative or empty HOME is passed over for the user database. If that has no answer either,
    // the empty result makes homeChild find nothing.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return {};
}

}  // namespace

StorageLayout StorageLayout::system() {
    StorageLayout layout;
    // Without a user name the per-user roots are left out and "/mnt" alone remains.
    if (const auto user = userName()) {
        layout.volumeRoots.push_back("/media/" + *user);
        layout.volumeRoots.push_back("/run/media/" + *user);
    }
    layout.volumeRoots.push_back("/mnt");
    layout.homeFolder = systemHomeFolder();
    return layout;
}

std::optional<std::string> StorageLayout::volumesMountPath(std::string_view path) const {
    const auto all = pieces(path);
    for (const auto& root : volumeRoots) {
        const auto rootPieces = pieces(root);
        // The path must go below the root, as the root itself names no volume.
        if (rootPieces.empty() || all.size() <= rootPieces.size()) continue;
        // Whole components are compared, so "/mnt2/x" is not under "/mnt".
        if (!std::equal(rootPieces.begin(), rootPieces.end(), all.begin())) continue;
        std::string mount;
        // Takes the root's components and one more: "/media/ana/Disk/films" under "/media/ana"
        // gives "/media/ana/Disk".
        for (std::size_t i = 0; i <= rootPieces.size(); ++i) mount += "/" + all[i];
        return mount;
    }
    return std::nullopt;
}

std::optional<std::string> StorageLayout::cloudProvider(std::string_view path) const {
    // The path is compared as given, so it should be normalized already, as it is when classify
    // calls.
    const auto child = homeChild(homeFolder, path);
    if (!child) return std::nullopt;
    return syncProviderForFolderName(*child);
}

std::optional<std::string> StorageLayout::cloudContainerRoot(std::string_view path) const {
    const std::string normalized = DestinationStorageDetector::normalizedPath(path);
    const auto child = homeChild(homeFolder, normalized);
    if (!child || !syncProviderForFolderName(*child)) return std::nullopt;
    // For "/home/ana/Dropbox/a/b" this is "/home/ana/Dropbox", with the folder's own spelling
    // kept.
    return DestinationStorageDetector::normalizedPath(homeFolder) + "/" + *child;
}

DestinationStorageDetector DestinationStorageDetector::system() {
    // No custom probe is set, so classify and probeVolume use the system one.
    return DestinationStorageDetector(std::nullopt, StorageLayout::system());
}

DestinationStorageDetector::DestinationStorageDetector(std::optional<Probe> probe, StorageLayout layout)
    : customProbe_(std::move(probe)), layout_(std::move(layout)), mountTable_(std::make_shared<MountTable>()) {}

std::shared_ptr<const std::vector<MountEntry>> DestinationStorageDetector::mounts() const {
    return mountTable_->current();
}

std::string DestinationStorageDetector::normalizedPath(std::string_view path) {
    if (path.empty()) return {};
    // Works on the text alone and follows no links: "/a/b/../c/" becomes "/a/c". The loop keeps a
    // lone "/" intact.
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Climbs from the leaf until something exists, resolves that part and puts the missing names back.
// If "/home/ana/dl" links to "/data/dl", then "/home/ana/dl/new/x" gives "/data/dl/new/x". The
// flag is true only when realpath resolved the existing part, and probeResolved relies on it to
// skip a second realpath.
DestinationStorageDetector::Resolution DestinationStorageDetector::resolveThroughExistingAncestor(
    std::string_view path) {
    std::string current = normalizedPath(path);
    if (current.empty() || current.front() != '/') return {current, false};
    std::vector<std::string> missing;  // closest to the leaf first
    auto withMissing = [&](std::string base) {
        // The names were gathered leaf first, so they are added back in reverse; a base of "/"
        // already supplies its slash.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) base += (base == "/" ? "" : "/") + *it;
        return normalizedPath(base);
    };
    while (current != "/") {
        struct stat info {};
        if (::lstat(current.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode)) break;
            std::array<char, PATH_MAX> buffer{};
            const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
            if (n < 0) break;
            // readlink adds no closing null, so the length it returned sets the end.
            const std::string target(buffer.data(), static_cast<std::size_t>(n));
            // A relative target counts from the folder that holds the link.
            const std::string destination =
                normalizedPath(target.starts_with('/') ? target : parentOf(current) + "/" + target);
            // realpath would fail on a dangling link, so its target is used instead. This lets a
            // link to an unplugged volume still lead to that volume's path.
            if (!existsNoFollow(destination)) return {withMissing(destination), false};
            break;
        }
        missing.push_back(lastComponent(current));
        const std::string parent = parentOf(current);
        if (parent == current) break;
        current = parent;
    }
    std::array<char, PATH_MAX> resolved{};
    // The existing part can still fail to resolve, for example when a folder on the way may not be
    // searched; the unresolved path is then returned.
    if (!::realpath(current.c_str(), resolved.data())) return {withMissing(current), false};
    return {withMissing(std::string(resolved.data())), true};
}

std::string DestinationStorageDetector::resolvedPathThroughExistingAncestor(std::string_view path) {
    return resolveThroughExistingAncestor(path).path;
}

DestinationStorageKind DestinationStorageDetector::classify(std::string_view folder) const {
    // Only absolute local paths name a place on this machine.
    if (!folder.starts_with('/')) return DestinationStorageKind::local();
    const std::string standardized = normalizedPath(folder);
    // The resolved path is asked before the typed one. The typed one still matters:
    // "Dropbox/films" in the home folder may link to "/data/films", yet it is classified as cloud
    // synced.
    const Resolution resolution = resolveThroughExistingAncestor(folder);
    const std::string& resolved = resolution.path;
    if (auto mount = layout_.volumesMountPath(resolved)) return DestinationStorageKind::networkVolume(*mount);
    if (auto mount = layout_.volumesMountPath(standardized)) return DestinationStorageKind::networkVolume(*mount);
    if (auto provider = layout_.cloudProvider(resolved)) return DestinationStorageKind::cloudSynced(*provider);
    if (auto provider = layout_.cloudProvider(standardized)) return DestinationStorageKind::cloudSynced(*provider);
    // The system probe starts from the path resolved just now.
    const auto probe = customProbe_ ? (*customProbe_)(std::string(folder)) : probeResolved(resolution);
    if (probe && probe->isLocalVolume == false && probe->mountPath) {
        const std::string mount = normalizedPath(*probe->mountPath);
        // A mount at "/" is not reported as a network volume, so folders on a network root file
        // system come out as local.
        if (!mount.empty() && mount != "/") return DestinationStorageKind::networkVolume(mount);
    }
    return DestinationStorageKind::local();
}

std::optional<DestinationVolumeProbeResult> DestinationStorageDetector::probeVolume(std::string_view folder) const {
    if (customProbe_) return (*customProbe_)(std::string(folder));
    return systemVolumeProbe(folder);
}

// Prefers the given mount path, then the mount found under a volume root, then the folder's own
// name. "/mnt/nas/films" without a mount path gives "nas".
std::string DestinationStorageDetector::shareName(std::string_view folder,
                                                  const std::optional<std::string>& mountPath) const {
    const std::string normalized = normalizedPath(folder);
    const auto mount = mountPath ? mountPath : layout_.volumesMountPath(normalized);
    if (mount) {
        const std::string last = lastComponent(*mount);
        if (!last.empty()) return last;
    }
    const std::string last = lastComponent(normalized);
    return last.empty() ? "External Volume" : last;
}

std::optional<DestinationVolumeProbeResult> DestinationStorageDetector::systemVolumeProbe(
    std::string_view folder) const {
    return probeResolved(resolveThroughExistingAncestor(folder));
}

std::optional<DestinationVolumeProbeResult> DestinationStorageDetector::probeResolved(
    const Resolution& resolution) const {
    const std::string& resolved = resolution.path;
    if (resolved.empty() || resolved.front() != '/') return std::nullopt;
    const auto volumeMount = layout_.volumesMountPath(resolved);
    std::string probePath;
    if (volumeMount) {
        // Stops at the volume's own folder and does not climb. With the volume gone, climbing
        // would end at an ancestor and measure the system disk in its place.
        probePath = *volumeMount;
    } else {
        // A folder still to be created is measured through its nearest existing ancestor, which
        // will hold it.
        probePath = resolved;
        while (probePath != "/" && !existsNoFollow(probePath)) probePath = parentOf(probePath);
        probePath = normalizedPath(probePath);
    }

    struct statfs info {};
    if (::statfs(probePath.c_str(), &info) != 0) {
        // Under a volume root a failed statfs is reported as a volume that is not there; elsewhere
        // nothing is known, so there is no result.
        if (!volumeMount) return std::nullopt;
        return DestinationVolumeProbeResult{false, false, *volumeMount, false, std::nullopt, std::nullopt};
    }

    // An existing prefix of a path that realpath gave is real already; a
    // dangling link's target is not.
    std::string real = probePath;
    if (!resolution.real) {
        std::array<char, PATH_MAX> buffer{};
        // Mount points are listed by real path, so a path that still holds a link could be matched
        // to the wrong mount. If realpath fails, the path stays as it is.
        if (::realpath(probePath.c_str(), buffer.data())) real = buffer.data();
    }
    const auto mount = mountHolding(real, *mounts());
    const std::string mountPoint = mount ? normalizedPath(mount->mountPoint) : "/";
    std::string typeName = mount ? mount->filesystemType : std::string();
    // Without a mount entry the type is written as a number, such as "0x6969" for NFS.
    if (typeName.empty()) {
        std::ostringstream hex;
        hex << "0x" << std::hex << static_cast<std::uint64_t>(info.f_type);
        typeName = hex.str();
    }

    DestinationVolumeProbeResult result;
    // A folder under a volume root counts as mounted only when a volume is
    // mounted exactly there; otherwise it is a plain folder of another disk.
    result.isMounted = !volumeMount || mountPoint == *volumeMount;
    // Gets the mount's own type name and not the hex text, so with no entry the name is empty and
    // the number decides.
    result.isLocalVolume = !isNetworkFilesystem(mount ? mount->filesystemType : "",
                                                static_cast<std::uint64_t>(info.f_type));
    struct statvfs space {};
    if (::statvfs(probePath.c_str(), &space) == 0) {
        std::uint64_t bytes = 0;
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000,000
        // blocks of 4,096 bytes are 4,096,000,000 bytes. A product too large for the signed result
        // is held at INT64_MAX. When statvfs fails, the capacity is not set.
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(space.f_bavail),
                                   static_cast<std::uint64_t>(space.f_frsize), &bytes) ||
            bytes > static_cast<std::uint64_t>(INT64_MAX)) {
            bytes = static_cast<std::uint64_t>(INT64_MAX);
        }
        result.availableCapacityBytes = static_cast<std::int64_t>(bytes);
    }
    // Creating a file in a folder needs both write and search permission. An unmounted volume's
    // folder is not writable here, even if the plain folder would take files.
    result.isWritable = result.isMounted && ::access(probePath.c_str(), W_OK | X_OK) == 0;
    result.mountPath = mountPoint;
    result.filesystemType = typeName;
    return result;
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(begin, end - begin);
        begin = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string_view> fields;
        std::size_t at = 0;
        while (at < line.size()) {
            const auto space = line.find(' ', at);
            const auto stop = space == std::string_view::npos ? line.size() : space;
            if (stop > at) fields.push_back(line.substr(at, stop - at));
            at = stop + 1;
        }
        // Six fixed fields and the separator are the least a line can have; shorter ones are
        // skipped.
        if (fields.size() < 7) continue;
        // The optional fields vary in number, so the type is found by the lone "-". In "36 35 0:50
        // / /mnt/my\040nas rw shared:1 - nfs4 srv:/x rw" it is field 7, the type is field 8, and
        // field 4 becomes "/mnt/my nas".
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        // A line without the separator, or with nothing after it, has no type and is skipped.
        if (separator + 1 >= fields.size()) continue;
        std::string mountPoint = unescapeMountField(fields[4]);
        if (mountPoint.empty() || mountPoint.front() != '/') continue;
        mounts.push_back(MountEntry{std::move(mountPoint), unescapeMountField(fields[separator + 1])});
    }
    return mounts;
}

// Builds a table of its own for each call, and returns a copy of the entries because that table is
// gone afterwards.
std::vector<MountEntry> currentMounts() { return *MountTable().current(); }

bool isNetworkFilesystem(std::string_view typeName, std::uint64_t magic) {
    const std::string type = lowerAscii(typeName);
    for (auto t : networkTypes) {
        if (type == t) return true;
    }
    // FUSE mounts share one magic number whatever lies behind them, so the subtype alone decides:
    // "fuse.sshfs" is a network file system, an unlisted subtype is not.
    if (type.starts_with("fuse.")) {
        const std::string_view subtype = std::string_view(type).substr(5);
        for (auto t : networkFuseTypes) {
            if (subtype == t) return true;
        }
        return false;
    }
    // Reached with an empty type or one not in the list, where the number from statfs has the last
    // word.
    for (auto m : networkMagics) {
        if (magic == m) return true;
    }
    return false;
}

}  // namespace tavro
