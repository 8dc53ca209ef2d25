/*
 * Puts a release archive in place as the installed folder. install() vets the target, has
 * stageAndVerify() unpack and check the archive in a private stage folder, copies the result
 * beside the destination, checks that copy against the same manifest and passes it to the swap
 * helper through runHelper(). Cleanup follows scope: the returned StagedAppBundle holds the stage
 * folder, and StagedCopy removes the copy unless handOver() was called. The file type tests use
 * lstat, so a symbolic link does not pass for the folder or file it points to.
 */
#include "core/update/install_folder_swapper.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/media/child_process_runner.h"
#include "core/update/install_tree_copy.h"
#include "core/update/release_identity.h"
#include "core/update/update_archive_extractor.h"
#include "core/update/update_swap.h"
#include "core/util/cancellation.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

using Error = AppUpdateInstallError;

constexpr const char* kEmptyArchive = "Update archive is empty.";

// False also when the path is missing or cannot be examined, so callers treat "not there" and
// "wrong type" alike.
bool isKind(const std::filesystem::path& path, mode_t kind) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// A symbolic link counts as existing even when its target is gone, so a dangling link at a
// destination is not mistaken for a free place.
bool existsNoFollow(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Works on the text of the path and resolves no links: "/opt/old/../Tavro/" becomes "/opt/Tavro/"
// and then "/opt/Tavro". Without the last step filename() would be empty, and install() builds the
// names of its staging and backup folders from it.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ignored);
    absolute = absolute.lexically_normal();
    // "/opt/Tavro/" names the same folder as "/opt/Tavro".
    if (absolute.filename().empty() && absolute.has_parent_path() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    return absolute;
}

// Expects a path from standardized(), since this is a plain prefix test. The closing slash in each
// prefix keeps a folder such as "/mediafiles/Tavro" from matching.
bool isOnRemovableMedia(const std::filesystem::path& path) {
    const std::string text = path.string();
    return text.starts_with("/media/") || text.starts_with("/run/media/");
}

std::filesystem::path manifestPath(const std::filesystem::path& bundle) {
    return bundle / std::string(InstallManifestLimits::relativePath);
}

// A manifest that is absent, unreadable or malformed gives the same empty result; callers need to
// know just whether the folder has a usable one.
std::optional<InstallManifest> readManifest(const std::filesystem::path& bundle) {
    try {
        return InstallManifest::decode(readSmallFile(manifestPath(bundle), InstallManifestLimits::maximumFileBytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The one install folder among the unpacked entries: a folder holding an
// install manifest; hidden entries, "__MACOSX" and links are passed over,
// and nothing inside a candidate is looked at.
std::filesystem::path findExtractedApp(const std::filesystem::path& folder, std::string_view expectedName) {
    // Walks the tree with an explicit stack instead of recursion. The starting folder itself is
    // not tested as a candidate, so an archive whose manifest lies directly under the root,
    // without an enclosing install folder, is refused.
    std::vector<std::filesystem::path> candidates;
    std::vector<std::filesystem::path> pending{folder};
    while (!pending.empty()) {
        const std::filesystem::path current = pending.back();
        pending.pop_back();
        std::error_code error;
        std::filesystem::directory_iterator it(current, error);
        if (error) throw Error(Error::Case::bundleNotFound);
        for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
            if (error) throw Error(Error::Case::bundleNotFound);
            const auto& path = it->path();
            const std::string name = path.filename().string();
            if (name.starts_with(".") || name == "__MACOSX") continue;
            if (!isKind(path, S_IFDIR)) continue;
            // Any entry at the manifest's place makes a candidate, even a link;
            // readAndValidateBundleStructure() later insists on a regular file.
            if (existsNoFollow(manifestPath(path))) {
                candidates.push_back(path);
            } else {
                pending.push_back(path);
            }
        }
    }
    // Two candidates are an error even when one has the expected name, so nothing has to be
    // guessed: "Tavro" next to "Extra/Tavro", both with manifests, gives bundleNotFound.
    if (candidates.size() != 1 || candidates.front().filename() != expectedName) {
        throw Error(Error::Case::bundleNotFound);
    }
    return candidates.front();
}

// The layout every install folder has, and its manifest.
InstallManifest readAndValidateBundleStructure(const std::filesystem::path& bundle) {
    const Error notFound(Error::Case::bundleNotFound);
    if (!isKind(bundle, S_IFDIR) || !isKind(bundle / "share", S_IFDIR) || !isKind(bundle / "share" / "tavro", S_IFDIR) ||
        !isKind(manifestPath(bundle), S_IFREG) || !isKind(bundle / "bin", S_IFDIR)) {
        throw notFound;
    }
    auto manifest = readManifest(bundle);
    if (!manifest) throw notFound;
    const std::string& executable = manifest->executable;
    // The name must be a single path component, because it is joined to bin/ below. "../tool"
    // fails on its slash, and "." and ".." would name folders.
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." || executable == "..") {
        throw notFound;
    }
    struct stat info {};
    const auto program = bundle / "bin" / executable;
    // The program has to be a regular file with the owner's execute bit; a link to a program
    // elsewhere is refused.
    if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) throw notFound;
    return std::move(*manifest);
}

// A relative or empty HOME is ignored, as the install path would then depend on the working
// directory. The account entry of the effective user comes next, and "/" is the last resort.
std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

// Runs the helper to its end (or, with a process to wait for, until it has
// detached itself) and gives its exit status.
int runHelper(const std::filesystem::path& helper, const UpdateSwapRequest& request, std::chrono::milliseconds limit) {
    ChildProcessRequest run;
    run.executable = helper;
    run.arguments = updateSwapArguments(request);
    run.timeout = limit;
    // The helper has nothing to say; whatever it prints is dropped.
    run.standardOutput = {0, OutputCapture::Overflow::keepHead};
    run.standardError = {0, OutputCapture::Overflow::keepHead};
    ChildProcessResult result;
    try {
        // No stop token: once started, the swap is not abandoned halfway.
        result = runChildProcess(run);
    } catch (const std::exception& error) {
        throw Error::installFailed(std::string("Could not launch installer helper: ") + error.what());
    }
    if (result.outcome == ChildProcessResult::Outcome::exited) return result.exitStatus;
    // Any outcome other than a normal exit, such as being ended at the time limit, becomes -1. No
    // real exit status is negative, so callers can treat every nonzero value as failure.
    return -1;
}

// Removes a staged copy unless the helper took it over.
class StagedCopy {
public:
    // Takes the path before anything exists there, so that a copy which fails or is cancelled
    // halfway is removed as well.
    explicit StagedCopy(std::filesystem::path path) : path_(std::move(path)) {}
    ~StagedCopy() {
        if (!handedOver_) removeTreeQuietly(path_);
    }
    // Two objects holding one path would let the first destroyed remove a copy the other still
    // needs.
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void handOver() { handedOver_ = true; }

private:
    std::filesystem::path path_;
    bool handedOver_ = false;
};

}  // namespace

// helperRunLimit keeps its default. The helper is taken from the running install, so the exchange
// is not done by a program out of the new archive.
AppBundleSwapEnvironment AppBundleSwapEnvironment::forRunningInstall(const std::filesystem::path& installFolder) {
    AppBundleSwapEnvironment environment;
    environment.temporaryRoot = std::filesystem::temp_directory_path();
    environment.defaultInstallPath = InstallFolderSwapper::defaultInstallURL();
    environment.swapHelper = installFolder / "libexec" / "tavro" / UpdateSwapLimits::helperName;
    return environment;
}

std::optional<std::string> InstallFolderSwapper::productionTeamIdentifier() {
    return TavroReleaseIdentity::teamIdentifier();
}

std::optional<std::string> InstallFolderSwapper::defaultExpectedTeamIdentifier() { return productionTeamIdentifier(); }

std::filesystem::path InstallFolderSwapper::defaultInstallURL() {
    // Worked out on the first call and kept; a later change of HOME has no effect in this process.
    static const std::filesystem::path path = homeFolder() / ".local" / "opt" / std::string(expectedAppBundleName);
    return path;
}

InstallFolderSwapper::InstallFolderSwapper(AppBundleSwapEnvironment environment)
    : environment_(std::move(environment)) {}

std::filesystem::path InstallFolderSwapper::resolveTargetAppURL(const std::filesystem::path& currentBundleURL,
                                                                 std::string_view expectedBundleIdentifier,
                                                                 const std::filesystem::path& defaultInstall) {
    const std::filesystem::path current = standardized(currentBundleURL);
    // A current path that is itself a symbolic link to an install folder also leads to the
    // default, because isKind() does not follow it.
    if (isOnRemovableMedia(current) || !isKind(current, S_IFDIR)) return defaultInstall;
    const auto manifest = readManifest(current);
    if (!manifest || manifest->bundleIdentifier != expectedBundleIdentifier) return defaultInstall;
    return current;
}

void InstallFolderSwapper::checkVerificationRequirement(std::string_view bundleIdentifier,
                                                         const std::optional<std::string>& teamIdentifier) {
    // Without an expected team neither value is examined here; the identifier is still compared
    // with the manifest's in stageAndVerify().
    if (!teamIdentifier) return;
    if (!TavroReleaseIdentityPolicy::isValidTeamIdentifier(*teamIdentifier)) {
        throw Error(Error::Case::codeSignatureInvalid);
    }
    if (bundleIdentifier.empty()) throw Error(Error::Case::codeSignatureInvalid);
    for (const char c : bundleIdentifier) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!allowed) throw Error(Error::Case::codeSignatureInvalid);
    }
}

void InstallFolderSwapper::verifyInstallSignature(const std::filesystem::path& bundle, const InstallManifest& manifest,
                                                   const std::optional<std::string>& teamIdentifier,
                                                   std::stop_token token) {
    // A manifest that names no team fails as well when one is expected. With no expected team just
    // this comparison is skipped, and the files are still checked below.
    if (teamIdentifier && manifest.teamIdentifier != teamIdentifier) throw Error(Error::Case::codeSignatureInvalid);
    try {
        verifyInstallTree(bundle, manifest, token);
    } catch (const InstallTreeMismatch&) {
        throw Error(Error::Case::codeSignatureInvalid);
    }
}

StagedAppBundle InstallFolderSwapper::stageAndVerify(const VerifiedUpdateArchive& archive,
                                                      std::string_view expectedAppBundleName,
                                                      std::string_view expectedBundleIdentifier,
                                                      const std::optional<std::string>& expectedVersion,
                                                      const std::optional<std::string>& expectedTeamIdentifier,
                                                      std::stop_token token) const {
    // The checks run from cheap to costly: size and identifiers first, then unpacking, structure,
    // identifier and version, and last the comparison of every file with the manifest. Leaving
    // early by an exception takes the stage folder along.
    if (archive.size() <= 0) throw Error::installFailed(kEmptyArchive);
    checkVerificationRequirement(expectedBundleIdentifier, expectedTeamIdentifier);

    PrivateWorkFolder stage(environment_.temporaryRoot, "tavro-app-update-");
    const auto extracted = stage.path() / "extracted";
    if (::mkdir(extracted.c_str(), 0700) != 0) throwErrno(errno, extracted, "cannot create");
    try {
        extractUpdateArchive(archive.fd(), extracted, token);
    } catch (const UpdateArchiveError&) {
        throw Error::installFailed("Could not unpack the update archive.");
    }

    const auto bundle = findExtractedApp(extracted, expectedAppBundleName);
    InstallManifest manifest = readAndValidateBundleStructure(bundle);
    if (manifest.bundleIdentifier != expectedBundleIdentifier) throw Error(Error::Case::bundleIdentifierMismatch);
    // The comparison is of exact text, so "1.2" does not satisfy an expected "1.2.0". Without an
    // expected version any is accepted.
    if (expectedVersion && manifest.version != *expectedVersion) {
        throw Error::installFailed("Update bundle version mismatch (expected " + *expectedVersion + ", got " +
                                   (manifest.version.empty() ? std::string("unknown") : manifest.version) + ").");
    }
    verifyInstallSignature(bundle, manifest, expectedTeamIdentifier, token);
    // The stage folder moves into the result, since the bundle path points inside it and would be
    // left dangling if the folder went at the end of this method.
    return StagedAppBundle{std::move(stage), bundle, std::move(manifest)};
}

void InstallFolderSwapper::install(const VerifiedUpdateArchive& archive, const std::filesystem::path& targetAppURL,
                                    std::string_view expectedAppBundleName, std::string_view expectedBundleIdentifier,
                                    const std::optional<std::string>& expectedVersion,
                                    const std::optional<std::string>& expectedTeamIdentifier,
                                    pid_t processIdentifier, bool relaunch, std::stop_token token) const {
    // stageAndVerify() repeats these two checks; made here too, they stop bad input before any
    // folder is created.
    if (archive.size() <= 0) throw Error::installFailed(kEmptyArchive);
    checkVerificationRequirement(expectedBundleIdentifier, expectedTeamIdentifier);
    const std::filesystem::path target = standardized(targetAppURL);
    // Only an install folder of ours, or a place where none is yet, is
    // ever replaced.
    if (target == target.root_path() || (existsNoFollow(target) && !readManifest(target))) {
        throw Error::installFailed("In-app updates require an installed Tavro folder.");
    }
    const std::filesystem::path destination =
        isOnRemovableMedia(target) ? standardized(environment_.defaultInstallPath) : target;
    const std::filesystem::path parent = destination.parent_path();
    const auto unwritable = Error::installFailed("Cannot write to " + destination.string() +
                                                 ". Install the new Tavro package, or move the Tavro folder to one you can write, and try again.");
    try {
        createFolders(parent, 0755);
    } catch (const std::exception&) {
        throw unwritable;
    }
    // The parent must be writable because the staged copy is created in it. Testing this before
    // unpacking reports the problem early.
    if (::access(parent.c_str(), W_OK) != 0 || (existsNoFollow(destination) && ::access(destination.c_str(), W_OK) != 0)) {
        throw unwritable;
    }

    const StagedAppBundle staged = stageAndVerify(archive, expectedAppBundleName, expectedBundleIdentifier,
                                                  expectedVersion, expectedTeamIdentifier, token);
    const std::string name = destination.filename().string();
    // For a destination "/opt/Tavro" this is "/opt/.Tavro.staging.<UUID>". Sharing the parent
    // folder normally keeps the copy on the destination's file system, which an atomic exchange
    // needs; the UUID keeps attempts from colliding.
    StagedCopy copy(parent / ("." + name + ".staging." + makeUuid()));
    try {
        copyInstallTree(staged.appBundleURL, copy.path(), token);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        throw Error::installFailed("Could not stage the verified update into " + parent.string() + ".");
    }
    // Uses the manifest already verified in the stage folder, not the one read back from the copy,
    // so a file damaged or changed while copying is noticed.
    verifyInstallSignature(copy.path(), staged.manifest, expectedTeamIdentifier, token);
    // The last look at the token: runHelper() takes none, so a later request to stop has no effect
    // on this install.
    throwIfCancelled(token);

    UpdateSwapRequest request;
    // The request carries 0 for "nothing to wait for"; a caller's -1 becomes 0 as well.
    request.processIdentifier = processIdentifier > 0 ? processIdentifier : 0;
    request.source = copy.path();
    request.destination = destination;
    // Just a name handed to the helper; nothing is created there in this method.
    request.backup = parent / ("." + name + ".backup." + makeUuid());
    request.relaunch = relaunch;
    request.executable = staged.manifest.executable;
    const int status = runHelper(environment_.swapHelper, request, environment_.helperRunLimit);
    // Status 0 here means the helper has started and detached, not that the exchange is done. On
    // any other status the throw leaves the copy with StagedCopy, which removes it.
    if (processIdentifier > 0) {
        // The helper detached itself and now owns the staged copy.
        if (status != 0) throw Error::installFailed("Could not launch installer helper: it ended with status " + std::to_string(status) + ".");
        copy.handOver();
        return;
    }
    if (status != 0) {
        throw Error::installFailed("Update installer helper failed with exit status " + std::to_string(status) + ".");
    }
    // Here the helper has already finished successfully, and the destructor must no longer touch
    // the staging path.
    copy.handOver();
}

}  // namespace tavro
