#include "core/extract/extractor_work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/platform/file_locks.h"
#include "core/platform/folder_creation.h"

namespace tavro {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

bool isRunFolderName(const std::string& name) {
    return name.starts_with(ExtractorWorkFolderNames::runPrefix) ||
           name.starts_with(ExtractorWorkFolderNames::subtitlePrefix);
}

FileDescriptor openFolder(const std::filesystem::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::filesystem::path ExtractorWorkFolder::defaultBase() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime) / "tavro-extractor";
    }
    std::filesystem::path cache;
    if (const char* xdgCache = std::getenv("XDG_CACHE_HOME"); xdgCache && *xdgCache && xdgCache[0] == '/')
        cache = xdgCache;
    else
        cache = homeFolder() / ".cache";
    return cache / "Tavro" / "extractor";
}

void ExtractorWorkFolder::prepareBase(const std::filesystem::path& base) {
    // The cache's own "Tavro" folder, when it is the one made here, is as
    // private as the work folder; a failure shows at the mkdir below.
    if (base.has_parent_path()) {
        try {
            createFolders(base.parent_path(), 0700);
        } catch (const std::system_error&) {
        }
    }
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "mkdir " + base.string());
    struct stat info {};
    if (::lstat(base.c_str(), &info) != 0)
        throw std::system_error(errno, std::generic_category(), "lstat " + base.string());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw std::system_error(EPERM, std::generic_category(), "not a private folder: " + base.string());
    if ((info.st_mode & 0777) != 0700 && ::chmod(base.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + base.string());
}

void ExtractorWorkFolder::sweep(const std::filesystem::path& base) {
    std::error_code ec;
    std::vector<std::filesystem::path> candidates;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
        if (isRunFolderName(it->path().filename().string())) candidates.push_back(it->path());
    for (const auto& path : candidates) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            // Runs make only folders: a file or link of such a name is debris.
            ::unlink(path.c_str());
            continue;
        }
        FileDescriptor folder = openFolder(path);
        if (folder.get() < 0 || !FileLocks::tryLockExclusive(folder.get())) continue;  // a live run holds it
        // Removed while locked, so a run that has just made it and not yet
        // taken its lock sees the folder gone and makes another.
        if (FileLocks::stillNames(folder.get(), path)) std::filesystem::remove_all(path, ec);
    }
}

ExtractorWorkFolder::ExtractorWorkFolder(const std::filesystem::path& base, std::string_view prefix) {
    prepareBase(base);
    for (int attempt = 0; attempt < ExtractorWorkFolderNames::creationAttempts; ++attempt) {
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        FileDescriptor folder = openFolder(pattern);
        if (folder.get() < 0) {
            if (errno == ENOENT) continue;  // swept before we could open it
            throw std::system_error(errno, std::generic_category(), "open " + pattern);
        }
        if (!FileLocks::tryLockExclusive(folder.get())) {
            if (errno == EWOULDBLOCK) continue;  // a sweep is removing it
            throw std::system_error(errno, std::generic_category(), "flock " + pattern);
        }
        if (!FileLocks::stillNames(folder.get(), pattern)) continue;  // a sweep removed it before our lock
        path_ = pattern;
        lock_ = std::move(folder);
        return;
    }
    throw std::system_error(EAGAIN, std::generic_category(), "no run folder could be kept in " + base.string());
}

ExtractorWorkFolder::~ExtractorWorkFolder() {
    // Removed before the lock goes with `lock_`, so no sweep races the removal.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tavro
