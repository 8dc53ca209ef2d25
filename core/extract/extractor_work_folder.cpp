#include "core/extract/extractor_work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tavro {

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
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
    std::error_code ec;
    if (base.has_parent_path()) std::filesystem::create_directories(base.parent_path(), ec);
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
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(ExtractorWorkFolderNames::runPrefix) ||
            name.starts_with(ExtractorWorkFolderNames::subtitlePrefix))
            leftovers.push_back(it->path());
    }
    for (const auto& path : leftovers) std::filesystem::remove_all(path, ec);
}

ExtractorWorkFolder::ExtractorWorkFolder(const std::filesystem::path& base, std::string_view prefix) {
    prepareBase(base);
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

ExtractorWorkFolder::~ExtractorWorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tavro
