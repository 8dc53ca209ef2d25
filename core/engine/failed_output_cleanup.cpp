#include "core/engine/failed_output_cleanup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/platform/file_attributes.h"
#include "core/platform/file_descriptor.h"

namespace tavro::FailedOutputCleanup {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) parts.push_back(part.string());
    return parts;
}

bool hasParentComponent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// Links resolved, "." and ".." gone; absent when it cannot be resolved.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return result;
}

// The components of `file` below `root`, when `root`'s components lead it
// and at least one is left.
std::optional<std::vector<std::string>> relativeComponents(const std::filesystem::path& root,
                                                           const std::filesystem::path& file) {
    const auto rootParts = components(root);
    const auto fileParts = components(file);
    if (rootParts.size() >= fileParts.size()) return std::nullopt;
    for (std::size_t i = 0; i < rootParts.size(); ++i) {
        if (rootParts[i] != fileParts[i]) return std::nullopt;
    }
    return std::vector<std::string>(fileParts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()),
                                    fileParts.end());
}

int openDirectoryAt(int parent, const std::string& name) {
    int fd;
    do {
        fd = ::openat(parent, name.c_str(), kDirectoryFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

std::optional<std::filesystem::path> confinedRegularFile(std::string_view path, const FileIdentity& identity,
                                                         const std::filesystem::path& root) {
    if (root.empty() || !root.is_absolute() || root.native().find('\0') != std::string::npos) return std::nullopt;
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    if (hasParentComponent(path)) return std::nullopt;

    const auto resolvedRoot = resolved(root);
    if (!resolvedRoot) return std::nullopt;
    std::error_code error;
    const auto rootAttributes = readFileAttributes(*resolvedRoot, error);
    if (!rootAttributes || rootAttributes->type != FileAttributes::Type::directory) return std::nullopt;

    const std::filesystem::path file{std::string(path)};
    const auto attributes = readFileAttributes(file, error);
    if (!attributes) return std::nullopt;
    const auto current = FileIdentity::fromAttributes(*attributes);
    if (!current || *current != identity) return std::nullopt;
    if (attributes->linkCount != std::optional<std::uint64_t>(1)) return std::nullopt;

    const auto resolvedFile = resolved(file);
    if (!resolvedFile) return std::nullopt;
    // "/" alone is one component: a root must name a folder below it.
    if (components(*resolvedRoot).size() < 2) return std::nullopt;
    if (!relativeComponents(*resolvedRoot, *resolvedFile)) return std::nullopt;
    return resolvedFile;
}

bool removeRegularFile(const std::filesystem::path& file, const FileIdentity& identity,
                       const std::filesystem::path& root) {
    const auto resolvedRoot = resolved(root);
    if (!resolvedRoot) return false;
    const auto relative = relativeComponents(*resolvedRoot, file);
    if (!relative) return false;

    FileDescriptor directory(::open(resolvedRoot->c_str(), kDirectoryFlags));
    if (directory.get() < 0) return false;
    for (std::size_t i = 0; i + 1 < relative->size(); ++i) {
        FileDescriptor next(openDirectoryAt(directory.get(), (*relative)[i]));
        if (next.get() < 0) return false;
        directory = std::move(next);
    }
    const std::string& last = relative->back();

    struct stat info {};
    if (::fstatat(directory.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
    if (static_cast<std::uint64_t>(info.st_dev) != identity.device ||
        static_cast<std::uint64_t>(info.st_ino) != identity.inode ||
        static_cast<std::int64_t>(info.st_size) != identity.bytes) {
        return false;
    }

    const auto current = FileIdentity::read(file);
    if (!current || current->device != static_cast<std::uint64_t>(info.st_dev) ||
        current->inode != static_cast<std::uint64_t>(info.st_ino) ||
        current->bytes != static_cast<std::int64_t>(info.st_size) || current->modified != identity.modified ||
        current->created != identity.created) {
        return false;
    }
    return ::unlinkat(directory.get(), last.c_str(), 0) == 0;
}

void remove(const std::vector<ProducedOutput>& outputs, const std::filesystem::path& root) {
    for (const auto& output : outputs) {
        if (const auto file = confinedRegularFile(output.path, output.identity, root)) {
            removeRegularFile(*file, output.identity, root);
        }
    }
}

}  // namespace tavro::FailedOutputCleanup
