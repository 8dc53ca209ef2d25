#include "core/update/tool_location_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace tavro {
namespace {

bool ownedAndNotShared(const struct stat& info, ToolOwner owner) {
    if (info.st_uid != owner.user && info.st_uid != 0) return false;
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedFolder(const std::filesystem::path& folder, ToolOwner owner) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && ownedAndNotShared(info, owner);
}

// The folder that holds `path`, as the system resolves a relative one.
std::filesystem::path holdingFolder(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

ToolOwner ToolOwner::currentUser() { return ToolOwner{::geteuid()}; }

bool ToolLocationTrust::isTrustedExecutable(const std::filesystem::path& path, ToolOwner owner) {
    if (path.empty()) return false;
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return false;
    const std::filesystem::path target(resolved.get());

    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || !ownedAndNotShared(info, owner)) return false;
    if (::access(target.c_str(), X_OK) != 0) return false;
    if (!trustedFolder(holdingFolder(target), owner)) return false;
    // The name that was asked for may be a link in another folder; whoever
    // can write that folder can point the link elsewhere.
    return trustedFolder(holdingFolder(path), owner);
}

bool ToolLocationTrust::isOwnedAndNotShared(const std::filesystem::path& path, ToolOwner owner) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return false;
    return ownedAndNotShared(info, owner);
}

}  // namespace tavro
