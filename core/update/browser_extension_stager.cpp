/*
 * Copies an allowlisted set of files from the bundled extension folder to a staged folder when the
 * staged copy differs or the caller forces it. syncIfNeeded validates its inputs, reads each
 * listed file into memory with its digest, and compares the digests with the state file and the
 * staged files. If they differ, it builds a complete copy in a temporary folder beside the
 * destination, swaps it in by rename and writes the state file last. The staged folder is not
 * touched until the source has been read and the new copy written, so an earlier refusal leaves
 * the previous copy in use.
 */
#include "core/update/browser_extension_stager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "core/model/engine_error.h"
#include "core/platform/file_descriptor.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/update/extension_stage_state.h"
#include "core/update/update_files.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kTemporaryPrefix = ".Extension.staging.";

// Paths are relative to the extension folder and use "/". The list has to satisfy
// validateAllowlist, and a new runtime file must be added here to be staged with this list.
// Changing the list changes the digest map, so the next sync that uses it builds a new copy.
const std::vector<std::string> kRuntimeAllowlist = {
    "background.js",
    "content-ux.js",
    "content.js",
    "download-routing-worker.js",
    "icons/icon-128.png",
    "icons/icon-16.png",
    "icons/icon-32.png",
    "icons/icon-48.png",
    "icons/icon-active-16.png",
    "icons/icon-active-48.png",
    "icons/icon-paused-16.png",
    "icons/icon-paused-48.png",
    "lib/browser-compat.js",
    "lib/classify.js",
    "lib/contract.js",
    "lib/cookie-context.js",
    "lib/download-routing-policy.js",
    "lib/ignore-policy.js",
    "lib/native-protocol.js",
    "lib/overlay-dismissal.js",
    "lib/public-urls.js",
    "lib/security.js",
    "lib/session-state.js",
    "manager.css",
    "manager.js",
    "manifest.json",
    "popup-routing.js",
    "popup-security.js",
    "popup-ux.js",
    "popup.css",
    "popup.html",
    "popup.js",
    "service-worker-entry.js",
    "service-worker.js",
};

[[noreturn]] void refuse(std::string message) { throw EngineError::badManifest(std::move(message)); }

// The path with "." and ".." components removed and no trailing "/".
fs::path standardized(const fs::path& path) {
    // The change is textual and resolves no links: "/a/./b/../c/" becomes "/a/c", and "/" stays as
    // it is. The trailing slash has to go because lstat on "link/" would follow the link, and
    // parent_path() of "/a/c/" would give "/a/c" and not "/a".
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::vector<std::string> splitKeepingEmpty(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        pieces.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return pieces;
        start = slash + 1;
    }
}

std::vector<std::string> splitDroppingEmpty(std::string_view path) {
    std::vector<std::string> pieces;
    for (auto& piece : splitKeepingEmpty(path)) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    return pieces;
}

void validateAllowlist(std::span<const std::string> paths) {
    if (paths.empty()) refuse("extension allowlist is empty");
    std::set<std::string_view> seen;
    for (const std::string& path : paths) {
        if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) {
            refuse("invalid extension allowlist path: " + path);
        }
        for (const std::string& piece : splitKeepingEmpty(path)) {
            // A piece ".." would climb out of the folder, and an empty piece or "." would let one
            // file be listed under two spellings that the duplicate check below cannot match.
            if (piece.empty() || piece == "." || piece == "..") refuse("unsafe extension allowlist path: " + path);
        }
        if (!seen.insert(path).second) refuse("duplicate extension allowlist path: " + path);
    }
    if (!seen.contains(kManifest)) refuse("extension allowlist must include manifest.json");
}

std::optional<struct stat> ownAttributes(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

void rejectIfSymbolicLink(const fs::path& path, const std::string& label) {
    const auto info = ownAttributes(path);
    if (info && S_ISLNK(info->st_mode)) refuse(label + " must not be a symbolic link");
}

void assertNonSymlinkDirectory(const fs::path& path, const std::string& label) {
    rejectIfSymbolicLink(path, label);
    const auto info = ownAttributes(path);
    if (!info) refuse("missing " + label);
    if (!S_ISDIR(info->st_mode)) refuse(label + " must be a regular directory");
}

// The standardised path with the links of its parent resolved; a link as
// the last component itself is not followed.
std::string normalizedDestinationPath(const fs::path& path) {
    const fs::path plain = standardized(path);
    std::error_code error;
    // Works for folders that do not exist yet, since only the existing leading part is resolved.
    // If /x links to /y, then /x/state.json becomes /y/state.json, which lets two spellings of one
    // place be compared as text.
    fs::path parent = fs::weakly_canonical(plain.parent_path(), error);
    if (error) parent = plain.parent_path();
    return standardized(parent / plain.filename()).string();
}

// Reads a regular file through `fd` (opened with O_NONBLOCK so a FIFO in its
// place never blocks), at most `maxBytes`. Absent when it cannot.
std::optional<std::string> readRegular(int fd, std::int64_t maxBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return out;
        // Tested before the append, so the string does not grow past the limit: with a limit of
        // 10, a file of 10 bytes is returned and one of 11 is absent.
        if (static_cast<std::int64_t>(out.size()) + got > maxBytes) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// One allowlisted file of the source folder, reached component by component
// from the source folder's descriptor without following any link.
std::string readVerifiedRegularFile(const std::string& relativePath, int baseFd) {
    // For "icons/icon-16.png" this opens "icons" relative to the base descriptor and then the file
    // relative to "icons". Working from descriptors keeps the lookup in the folders already
    // checked, even if a path above them is renamed meanwhile.
    const std::vector<std::string> pieces = splitDroppingEmpty(relativePath);
    int at = baseFd;
    FileDescriptor folder;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        struct stat info {};
        // This look at the entry gives an exact message; the open below repeats the test through
        // its flags, because the entry may have been replaced in between.
        if (::fstatat(at, pieces[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            refuse("missing extension directory component for " + relativePath);
        }
        if (!S_ISDIR(info.st_mode)) refuse("extension directory component is symlink or non-directory: " + relativePath);
        // O_PATH yields a descriptor for lookups, so the folder needs no read permission. The
        // other flags make the open itself refuse a link, which is why ENOTDIR and ELOOP share a
        // message below.
        FileDescriptor next(::openat(at, pieces[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ENOTDIR || errno == ELOOP) {
                refuse("extension directory component is symlink or non-directory: " + relativePath);
            }
            refuse("missing extension directory component for " + relativePath);
        }
        // The old descriptor is replaced only after the next one was opened through it, and `at`
        // must then be taken again because it referred to the old one.
        folder = std::move(next);
        at = folder.get();
    }
    const std::string& name = pieces.back();
    struct stat info {};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        refuse("missing bundled extension file: " + relativePath);
    }
    if (!S_ISREG(info.st_mode)) refuse("bundled extension file must be a regular non-symlink file: " + relativePath);
    FileDescriptor file(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ELOOP) refuse("bundled extension file must be a regular non-symlink file: " + relativePath);
        refuse("failed reading bundled extension file: " + relativePath);
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) == 0 && !S_ISREG(opened.st_mode)) {
        refuse("bundled extension file must be a regular non-symlink file: " + relativePath);
    }
    auto bytes = readRegular(file.get(), BrowserExtensionStager::maximumFileBytes);
    if (!bytes) refuse("failed reading bundled extension file: " + relativePath);
    return std::move(*bytes);
}

// The SHA-256 of a staged file, read without following a link; absent when
// it cannot be read.
std::optional<std::string> digestOfStagedFile(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    Sha256 hash;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return hash.finishHex();
        hash.update(buffer, static_cast<std::size_t>(got));
    }
}

// Walks the staged copy, hidden entries included. False at the first entry
// that is a link, an unexpected folder, a file outside the expected set, or
// unreadable; the digests of the files found are collected otherwise.
bool collectVerifiedStagedFiles(const fs::path& directory, const std::string& prefix,
                                const std::set<std::string>& expectedFolders,
                                const std::map<std::string, std::string>& expectedFiles,
                                std::map<std::string, std::string>& digests) {
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) return false;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // symlink_status describes the entry itself, so even a link to a matching file makes the
        // copy count as different.
        const fs::file_status status = entry.symlink_status(error);
        if (error) return false;
        if (fs::is_symlink(status)) return false;
        if (fs::is_directory(status)) {
            if (!expectedFolders.contains(relative)) return false;
            if (!collectVerifiedStagedFiles(entry.path(), relative, expectedFolders, expectedFiles, digests)) {
                return false;
            }
            continue;
        }
        // Anything else in the copy makes it differ from the expected set.
        if (!fs::is_regular_file(status) || !expectedFiles.contains(relative)) return false;
        auto digest = digestOfStagedFile(entry.path());
        if (!digest) return false;
        digests.emplace(relative, std::move(*digest));
    }
    // True says that nothing unexpected was found, not that nothing is missing; the caller finds
    // missing files by comparing the maps.
    return true;
}

// Goes from cheap to costly: the recorded state is compared first, and the files are hashed only
// if it matches. The record alone is not enough, since a staged file may have been changed or
// deleted after it was written.
bool isStagedDirectoryUpToDate(const fs::path& stagedDirectory, const fs::path& stateFile,
                               std::string_view expectedVersion,
                               const std::map<std::string, std::string>& expectedDigests) {
    for (const fs::path& path : {stateFile, stagedDirectory}) {
        const auto info = ownAttributes(path);
        if (info && S_ISLNK(info->st_mode)) return false;
    }
    FileDescriptor stateFd(::open(stateFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (stateFd.get() < 0) return false;
    const auto text = readRegular(stateFd.get(), BrowserExtensionStager::maximumStateBytes);
    if (!text) return false;
    const auto state = ExtensionStageState::decode(*text);
    if (!state || state->version != expectedVersion || state->files != expectedDigests) return false;

    const auto staged = ownAttributes(stagedDirectory);
    if (!staged || !S_ISDIR(staged->st_mode)) return false;

    // Each proper prefix of a path is a folder: "lib/a/b.js" adds "lib" and "lib/a", and the file
    // name itself is left out.
    std::set<std::string> expectedFolders;
    for (const auto& [path, digest] : expectedDigests) {
        const std::vector<std::string> pieces = splitDroppingEmpty(path);
        std::string folder;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            folder = folder.empty() ? pieces[i] : folder + "/" + pieces[i];
            expectedFolders.insert(folder);
        }
    }
    std::map<std::string, std::string> found;
    if (!collectVerifiedStagedFiles(stagedDirectory, "", expectedFolders, expectedDigests, found)) return false;
    // Equal maps mean the same paths with the same digests, so a missing or altered file ends here
    // as false.
    return found == expectedDigests;
}

void writeNewFile(const fs::path& path, const std::string& bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) throwErrno(errno, path, "cannot create");
    std::size_t done = 0;
    // write may take fewer bytes than offered: after 60 of 100, the next round starts at offset 60
    // with 40 left. An empty file skips the loop and is still created.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, path, "cannot write");
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Flushed before the folder is renamed into place, so that the visible copy does not name
    // files whose contents have not reached the disk.
    if (::fsync(fd.get()) != 0) throwErrno(errno, path, "cannot synchronise");
    // Closed by hand because a destructor could not report the error; release() gives up ownership
    // first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) throwErrno(errno, path, "cannot close");
}

// Builds the complete copy inside the fresh `root`.
void writeCopy(const fs::path& root, std::span<const std::string> paths,
               const std::map<std::string, std::string>& payloads) {
    std::set<std::string> made;
    for (const std::string& path : paths) {
        const auto payload = payloads.find(path);
        if (payload == payloads.end()) refuse("missing payload for " + path);
        const std::vector<std::string> pieces = splitDroppingEmpty(path);
        fs::path at = root;
        std::string relative;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            at /= pieces[i];
            relative = relative.empty() ? pieces[i] : relative + "/" + pieces[i];
            // The insert succeeds once per folder, so the eight icon paths of the runtime list
            // lead to a single mkdir of "icons". Parents come before children because the path is
            // built from the left.
            if (made.insert(relative).second && ::mkdir(at.c_str(), 0755) != 0) {
                throwErrno(errno, at, "cannot create");
            }
        }
        writeNewFile(at / pieces.back(), payload->second);
    }
    for (const std::string& folder : made) syncFolder(root / folder);
    syncFolder(root);
}

// Puts the finished copy at `staged`: exchanged with what is there in one
// step, or moved there when nothing is. Afterwards `temporary` holds the
// previous copy (or nothing).
void putInPlace(const fs::path& temporary, const fs::path& staged, bool existed) {
    if (!existed) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, staged.c_str(), RENAME_NOREPLACE) == 0) return;
        // EINVAL and ENOSYS are taken to mean that the flag or the call is not supported here, and
        // lead to the plain rename; other errors are final.
        if (errno != EINVAL && errno != ENOSYS) throwErrno(errno, staged, "cannot move the staged extension to");
        // A plain rename would replace an empty directory without an error, so presence is tested
        // by hand.
        if (ownAttributes(staged)) throwErrno(EEXIST, staged, "cannot move the staged extension to");
        if (::rename(temporary.c_str(), staged.c_str()) != 0) {
            throwErrno(errno, staged, "cannot move the staged extension to");
        }
        return;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, staged.c_str(), RENAME_EXCHANGE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        throwErrno(errno, staged, "cannot exchange the staged extension at");
    }
    // No atomic exchange on this file system: move the old copy aside, move
    // the new one in, and put the old one back if the new one cannot go.
    const fs::path aside = temporary.string() + ".previous";
    if (::rename(staged.c_str(), aside.c_str()) != 0) throwErrno(errno, staged, "cannot move aside");
    if (::rename(temporary.c_str(), staged.c_str()) != 0) {
        // Kept before the move back, which may overwrite errno, so that the first failure is the
        // one reported.
        const int error = errno;
        static_cast<void>(::rename(aside.c_str(), staged.c_str()));
        throwErrno(error, staged, "cannot move the staged extension to");
    }
    // Hands the old copy to the caller's guard under the temporary name. If that move fails, the
    // next line deletes it from where it lies; if it worked, nothing is left under the ".previous"
    // name.
    static_cast<void>(::rename(aside.c_str(), temporary.c_str()));
    removeTreeQuietly(aside);
}

// Removes the temporary folder on every way out of a staging run.
class TemporaryFolderGuard {
public:
    explicit TemporaryFolderGuard(fs::path path) : path_(std::move(path)) {}
    // After a failed build this deletes the partial copy, after an exchange the previous one, and
    // after a first staging there is nothing at the path.
    ~TemporaryFolderGuard() { removeTreeQuietly(path_); }
    TemporaryFolderGuard(const TemporaryFolderGuard&) = delete;
    TemporaryFolderGuard& operator=(const TemporaryFolderGuard&) = delete;

private:
    fs::path path_;
};

}  // namespace

std::span<const std::string> BrowserExtensionStager::runtimeAllowlist() { return kRuntimeAllowlist; }

std::optional<std::string> BrowserExtensionStager::manifestVersion(std::string_view manifestBytes) {
    try {
        const Json json = parseJson(manifestBytes);
        if (!json.is_object()) return std::nullopt;
        const auto version = json.find("version");
        if (version == json.end() || !version->is_string()) return std::nullopt;
        return version->get<std::string>();
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

BrowserExtensionStageOutcome BrowserExtensionStager::syncIfNeeded(const fs::path& bundledDirectory,
                                                                  const fs::path& stagedDirectory,
                                                                  const fs::path& stateFile,
                                                                  std::string_view expectedVersion,
                                                                  std::span<const std::string> allowedRelativePaths,
                                                                  bool force) {
    if (expectedVersion.empty()) refuse("expected extension version is empty");
    validateAllowlist(allowedRelativePaths);

    const fs::path source = standardized(bundledDirectory);
    assertNonSymlinkDirectory(source, "bundled extension directory");

    const fs::path staged = standardized(stagedDirectory);
    const fs::path state = standardized(stateFile);
    rejectIfSymbolicLink(staged.parent_path(), "staged extension parent directory");
    rejectIfSymbolicLink(staged, "staged extension directory");
    rejectIfSymbolicLink(state.parent_path(), "extension stage state parent directory");
    rejectIfSymbolicLink(state, "extension stage state file");

    // The state file may not lie in the staged folder: the staged walk would count it as
    // unexpected, and the swap would carry it off with the old copy.
    std::string stagedPrefix = normalizedDestinationPath(staged);
    const std::string statePath = normalizedDestinationPath(state);
    if (statePath == stagedPrefix) refuse("extension stage state file must reside outside staged extension directory");
    // The slash makes the test one of whole components: with "/d/ext/" as prefix,
    // "/d/ext/state.json" is refused and "/d/ext-state.json" is accepted.
    if (stagedPrefix.back() != '/') stagedPrefix += '/';
    if (statePath.starts_with(stagedPrefix)) {
        refuse("extension stage state file must reside outside staged extension directory");
    }

    FileDescriptor sourceFd(::open(source.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sourceFd.get() < 0) refuse("missing bundled extension directory");
    std::map<std::string, std::string> payloads;
    std::map<std::string, std::string> digests;
    for (const std::string& path : allowedRelativePaths) {
        std::string bytes = readVerifiedRegularFile(path, sourceFd.get());
        // Digest and payload come from the same bytes in memory, so the state describes what is
        // written below. The digest is taken first because the next line moves the bytes away.
        digests.emplace(path, sha256Hex(bytes));
        payloads.emplace(path, std::move(bytes));
    }

    const auto manifest = payloads.find(std::string(kManifest));
    const std::optional<std::string> version =
        manifest == payloads.end() ? std::nullopt : manifestVersion(manifest->second);
    if (!version) refuse("bundled extension manifest.json is invalid or missing version");
    if (*version != expectedVersion) {
        refuse("bundled extension version " + *version + " does not match expected " + std::string(expectedVersion));
    }

    // force skips just this comparison; the source has been read and checked by now in both cases.
    if (!force && isStagedDirectoryUpToDate(staged, state, expectedVersion, digests)) {
        return BrowserExtensionStageOutcome::alreadyUpToDate(stagedDirectory);
    }

    const fs::path parent = staged.parent_path();
    createFolders(parent, 0700);
    // Placed beside the destination because rename works only within one file system; the unique
    // part keeps separate runs apart.
    const fs::path temporary = parent / (std::string(kTemporaryPrefix) + makeUuid());
    if (::mkdir(temporary.c_str(), 0755) != 0) throwErrno(errno, temporary, "cannot create");
    // Set up after mkdir succeeded, so a folder this run did not make is left alone.
    const TemporaryFolderGuard cleanup(temporary);
    writeCopy(temporary, allowedRelativePaths, payloads);

    const bool existed = ownAttributes(staged).has_value();
    rejectIfSymbolicLink(staged, "staged extension directory");
    putInPlace(temporary, staged, existed);
    syncFolder(parent);

    rejectIfSymbolicLink(state.parent_path(), "extension stage state parent directory");
    createFolders(state.parent_path(), 0700);
    rejectIfSymbolicLink(state, "extension stage state file");
    // Written last, so that the record does not run ahead of the copy. If a run stops between the
    // swap and this line, an old record with other digests makes the next sync stage again.
    writePrivateSnapshot(ExtensionStageState{digests, std::string(expectedVersion)}.encode(), state);

    return BrowserExtensionStageOutcome::staged(stagedDirectory, allowedRelativePaths.size());
}

}  // namespace tavro
