/*
 * Reads, writes and checks the list of what an install folder must hold, then compares a real
 * folder with it. Text passes through parseJson and from_json, which only pull out typed fields;
 * decode then applies the rules on paths, digests and links, and verifyInstallTree relies on the
 * unique, normalised paths that result. encode goes the other way through to_json and checks
 * nothing. A rule broken in the text ends in JsonDecodeError, a difference on disk in
 * InstallTreeMismatch.
 */
#include "core/update/install_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/update/update_archive_extractor.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

// Hashes the file in chunks of 256 KiB, so memory use does not grow with its size. O_NOFOLLOW
// makes the open fail when the last part of the path is a symbolic link. A failed open or read
// gives nullopt, which verifyInstallTree sees as unequal to the listed digest, so an unreadable
// file is refused like a changed one.
std::optional<std::string> fileDigest(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal may interrupt the read before any byte arrives; that is no failure, and the
            // same position is read again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        hash.update(buffer.data(), static_cast<std::size_t>(got));
    }
    return hash.finishHex();
}

// Whether a link's target, read from the folder that holds the link, climbs
// ("..") after passing through another link of the manifest. The text alone
// cannot tell where such a target ends: "d/up" -> ".." and "l" -> "d/up/.."
// each stay inside by their text, yet "l" names the folder above the top.
// Descending through links is fine, since every link's own target stays
// inside.
bool climbsThroughLink(std::string_view linkPath, std::string_view target, const std::set<std::string>& links) {
    // Starts as the folders above the link, without its own name: for "a/b/l" it holds "a", "b",
    // and the target "../c" then resolves to "a/c".
    std::vector<std::string> resolved;
    for (std::string_view folder = linkPath; folder.find('/') != std::string_view::npos;) {
        const auto slash = folder.find('/');
        resolved.emplace_back(folder.substr(0, slash));
        folder.remove_prefix(slash + 1);
    }
    bool throughLink = false;
    while (!target.empty()) {
        const auto slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        if (part == "..") {
            // With nothing left to pop, the target leaves the top: from "d/l", "../.." removes "d"
            // and then finds the list empty. After a link the list no longer tells the real
            // folder, so any ".." counts as a climb.
            if (throughLink || resolved.empty()) return true;
            resolved.pop_back();
        } else if (!part.empty() && part != ".") {
            resolved.emplace_back(part);
            // One link on the way is enough, so later parts need no lookup. For "l" -> "d/up/..",
            // "d" is no link, "d/up" is one, and the ".." after it returns true.
            if (!throughLink) {
                std::string path;
                for (const auto& piece : resolved) path += (path.empty() ? "" : "/") + piece;
                throughLink = links.contains(path);
            }
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return false;
}

}  // namespace

// Called by nlohmann's get<InstallManifest>() in decode. It checks only presence, types and the
// number of entries; a manifest filled here alone may still hold repeated or climbing paths.
void from_json(const nlohmann::json& json, InstallManifest& manifest) {
    requireObject(json, "install manifest");
    manifest.formatVersion = jsonfields::required<std::int64_t>(json, "formatVersion");
    manifest.bundleIdentifier = jsonfields::required<std::string>(json, "bundleIdentifier");
    manifest.version = jsonfields::required<std::string>(json, "version");
    manifest.executable = jsonfields::required<std::string>(json, "executable");
    manifest.teamIdentifier = jsonfields::optional<std::string>(json, "teamIdentifier");
    const auto files = json.find("files");
    if (files == json.end()) throw JsonDecodeError(JsonDecodeError::Case::keyNotFound, "files", "missing");
    if (!files->is_array()) throw JsonDecodeError(JsonDecodeError::Case::typeMismatch, "files", "expected an array");
    // Tested before the reserve, so an oversized list costs no further memory here. Exactly 50,000
    // entries still pass.
    if (files->size() > InstallManifestLimits::maximumEntries) jsonfields::failCorrupted("files", "too many entries");
    manifest.files.clear();
    manifest.files.reserve(files->size());
    for (const auto& item : *files) {
        requireObject(item, "install manifest entry");
        InstallManifestEntry entry;
        entry.path = jsonfields::required<std::string>(item, "path");
        entry.sha256 = jsonfields::optional<std::string>(item, "sha256");
        // A missing "executable" reads as false, which is what lets to_json leave the key out for
        // links.
        entry.executable = jsonfields::optional<bool>(item, "executable").value_or(false);
        entry.link = jsonfields::optional<std::string>(item, "link");
        manifest.files.push_back(std::move(entry));
    }
}

void to_json(nlohmann::json& json, const InstallManifest& manifest) {
    json = Json::object();
    jsonfields::put(json, "formatVersion", manifest.formatVersion);
    jsonfields::put(json, "bundleIdentifier", manifest.bundleIdentifier);
    jsonfields::put(json, "version", manifest.version);
    jsonfields::put(json, "executable", manifest.executable);
    jsonfields::putOptional(json, "teamIdentifier", manifest.teamIdentifier);
    Json files = Json::array();
    for (const auto& entry : manifest.files) {
        Json item = Json::object();
        jsonfields::put(item, "path", entry.path);
        jsonfields::putOptional(item, "sha256", entry.sha256);
        // Written for files even when false, and left out for links, which decode would refuse if
        // they were marked executable.
        if (entry.sha256) jsonfields::put(item, "executable", entry.executable);
        jsonfields::putOptional(item, "link", entry.link);
        files.push_back(std::move(item));
    }
    // The array is written even when empty, because from_json treats a missing "files" as an
    // error.
    json["files"] = std::move(files);
}

// Works in two passes, since an entry may come before the one it conflicts with: "a/b" can be
// listed ahead of "a". The first pass checks each entry by itself and fills both sets; the second
// compares entries with the completed sets.
InstallManifest InstallManifest::decode(std::string_view text) {
    InstallManifest manifest = parseJson(text).get<InstallManifest>();
    if (manifest.formatVersion != 1) jsonfields::failCorrupted("formatVersion", "unsupported");
    std::set<std::string> paths;
    std::set<std::string> links;
    for (const auto& entry : manifest.files) {
        const auto normalized = normalizedArchivePath(entry.path);
        // A path that normalising would change is refused, not rewritten, because
        // verifyInstallTree looks paths up by their exact text.
        if (!normalized || normalized->empty() || *normalized != entry.path ||
            entry.path.find('\0') != std::string::npos) {
            jsonfields::failCorrupted("files", "'" + entry.path + "' is not a plain relative path");
        }
        // verifyInstallTree skips the manifest's own file without counting it, so a listed one
        // would always be reported as missing.
        if (entry.path == InstallManifestLimits::relativePath) jsonfields::failCorrupted("files", "lists the manifest");
        if (!paths.insert(entry.path).second) jsonfields::failCorrupted("files", "'" + entry.path + "' repeats");
        // Equal answers mean both or neither are present; exactly one of them decides whether the
        // entry is a file or a link.
        if (entry.sha256.has_value() == entry.link.has_value()) {
            jsonfields::failCorrupted("files", "'" + entry.path + "' must be a file or a link");
        }
        if (entry.sha256 && !isSha256Hex(*entry.sha256)) {
            jsonfields::failCorrupted("files", "'" + entry.path + "' has a malformed digest");
        }
        if (entry.link) {
            // A link has no mode of its own, and a target with a NUL byte
            // cannot be written to disk.
            if (entry.executable) jsonfields::failCorrupted("files", "'" + entry.path + "' is a link marked executable");
            // Judges the target by its text alone; climbs through other links are left to the
            // second pass, when all links are known.
            if (!isContainedLinkTarget(entry.path, *entry.link) || entry.link->find('\0') != std::string::npos) {
                jsonfields::failCorrupted("files", "'" + entry.path + "' links outside the folder");
            }
            links.insert(entry.path);
        }
    }
    for (const auto& entry : manifest.files) {
        // The unpacker places nothing below a file or a link, so such an
        // entry could never be found in the folder.
        for (auto slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1)) {
            if (paths.contains(entry.path.substr(0, slash))) {
                jsonfields::failCorrupted("files", "'" + entry.path + "' lies below a file or a link");
            }
        }
        if (entry.link && climbsThroughLink(entry.path, *entry.link, links)) {
            jsonfields::failCorrupted("files", "'" + entry.path + "' links outside the folder");
        }
    }
    return manifest;
}

// The conversion to Json runs to_json. The text is indented by two spaces, and dump throws if a
// string is not valid UTF-8.
std::string InstallManifest::encode() const {
    const Json json = *this;
    return json.dump(2);
}

void verifyInstallTree(const std::filesystem::path& root, const InstallManifest& manifest, std::stop_token token) {
    // The pointers lead into manifest.files, so the manifest must stay unchanged during the walk.
    std::map<std::string, const InstallManifestEntry*> expected;
    for (const auto& entry : manifest.files) expected.emplace(entry.path, &entry);
    std::size_t found = 0;

    std::error_code error;
    // By default the iterator does not enter folders reached through symbolic links, so a link is
    // examined as an entry and its target is not walked.
    std::filesystem::recursive_directory_iterator it(root, error);
    if (error) throw InstallTreeMismatch("the folder cannot be read");
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) throw InstallTreeMismatch("the folder cannot be read");
        throwIfCancelled(token);
        const std::filesystem::path& path = it->path();
        // Gives the path below root with "/" between its parts, the form the manifest uses for its
        // keys.
        const std::string relative = path.lexically_relative(root).generic_string();
        struct stat info {};
        // lstat describes the link itself; stat would describe its target, and the link branch
        // below would never be reached.
        if (::lstat(path.c_str(), &info) != 0) throw InstallTreeMismatch("'" + relative + "' cannot be read");
        // Folders are neither listed nor counted, so an empty one is accepted. A folder standing
        // where a file is listed leaves the final count short.
        if (S_ISDIR(info.st_mode)) continue;
        // Only a regular file is excused here. A link in the manifest's place goes on to the
        // lookup and is refused as not listed.
        if (relative == InstallManifestLimits::relativePath && S_ISREG(info.st_mode)) continue;
        const auto listed = expected.find(relative);
        if (listed == expected.end()) throw InstallTreeMismatch("'" + relative + "' is not listed");
        const InstallManifestEntry& entry = *listed->second;
        if (S_ISREG(info.st_mode)) {
            if (!entry.sha256) throw InstallTreeMismatch("'" + relative + "' should be a link");
            if (info.st_mode & (S_ISUID | S_ISGID)) throw InstallTreeMismatch("'" + relative + "' sets user or group");
            // Only the owner's execute bit is compared; those of group and others play no part.
            if (((info.st_mode & S_IXUSR) != 0) != entry.executable) {
                throw InstallTreeMismatch("'" + relative + "' has the wrong execute permission");
            }
            if (fileDigest(path) != entry.sha256) throw InstallTreeMismatch("'" + relative + "' has another digest");
        } else if (S_ISLNK(info.st_mode)) {
            if (!entry.link) throw InstallTreeMismatch("'" + relative + "' should be a file");
            // lstat gives the length of the target, and two spare bytes show whether it grew
            // since: a target of 9 bytes gets a buffer of 11, and a result that fills all 11 may
            // be cut short, so it is refused.
            std::vector<char> target(static_cast<std::size_t>(info.st_size) + 2);
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size() ||
                std::string_view(target.data(), static_cast<std::size_t>(length)) != *entry.link) {
                throw InstallTreeMismatch("'" + relative + "' links elsewhere");
            }
        } else {
            throw InstallTreeMismatch("'" + relative + "' is neither a file nor a link");
        }
        ++found;
    }
    // The walk has already refused everything unlisted, and each path is met once, so equal
    // numbers mean that every entry was found. With three listed and two on disk, found is 2 and
    // the check fails.
    if (found != expected.size()) throw InstallTreeMismatch("listed files are missing");
}

}  // namespace tavro
