/*
 * Builds the folder's path, creates it when missing, then checks what stands at that name before
 * handing it out. The order is create, inspect, tighten: mkdir tolerates an existing entry, so the
 * lstat after it settles type and owner, and the mode is corrected only once both hold. Each
 * failure leaves as one exception type, its message composed in the constructor.
 */
#include "core/platform/private_runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavro {

PrivateRuntimeFolderError::PrivateRuntimeFolderError(Case kind, std::string detail) : kind_(kind) {
    switch (kind) {
    case Case::unavailable: message_ = "The session's private runtime folder (XDG_RUNTIME_DIR) is not set."; break;
    case Case::unsafe: message_ = "The private runtime folder is not a private folder of this user: "; break;
    case Case::createFailed: message_ = "Could not create the private runtime folder: "; break;
    }
    message_ += detail;
}

std::string PrivateRuntimeFolderError::code() const {
    switch (kind_) {
    case Case::unavailable: return "unavailable";
    case Case::unsafe: return "unsafe";
    case Case::createFailed: return "createFailed";
    }
    return "unavailable";
}

std::filesystem::path PrivateRuntimeFolder::ensure(const char* runtimeDirectory) {
    using C = PrivateRuntimeFolderError::Case;
    if (runtimeDirectory == nullptr || runtimeDirectory[0] != '/') throw PrivateRuntimeFolderError(C::unavailable, "");
    const std::filesystem::path folder = std::filesystem::path(runtimeDirectory) / folderName;
    // EEXIST says only that the name is taken, perhaps by a file or a link; the checks below
    // decide.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw PrivateRuntimeFolderError(C::createFailed, folder.string() + " (" + std::strerror(errno) + ")");
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        throw PrivateRuntimeFolderError(C::createFailed, folder.string() + " (" + std::strerror(errno) + ")");
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        throw PrivateRuntimeFolderError(C::unsafe, folder.string());
    }
    // A mode of 0755 leaves 055 under the mask and is tightened; 0700 leaves 0 and skips the call.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        throw PrivateRuntimeFolderError(C::unsafe, folder.string());
    }
    return folder;
}

}  // namespace tavro
