#include "core/platform/folder_creation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace tavro {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path, const char* what) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

// Takes group and other access away from an open folder or regular file of
// this user's. The mode is changed on the descriptor, which was opened
// without following a link, so a link put in its place never redirects it.
void closeToOthers(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) return;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return;
    if ((info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 0700);
}

void closeToOthers(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    closeToOthers(fd);
    ::close(fd);
}

}  // namespace

void createFolders(const std::filesystem::path& folder, mode_t mode) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, at, "not a folder:");
            break;
        }
        if (errno != ENOENT) fail(errno, at, "cannot inspect");
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) fail(errno, *it, "cannot create");
    }
}

void ensurePrivateFolder(const std::filesystem::path& folder) noexcept {
    try {
        createFolders(folder, 0700);
    } catch (...) {
        return;
    }
    closeToOthers(folder, O_RDONLY | O_DIRECTORY);
}

void ensurePrivateFile(const std::filesystem::path& file) noexcept {
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made >= 0) {
        ::close(made);
        return;
    }
    if (errno == EEXIST) closeToOthers(file, O_RDONLY);
}

}  // namespace tavro
