/*
 * Derives the side files' paths from the job file's path and reads a queue file into memory with
 * POSIX calls, keeping an absent file (no value) apart from an empty one (an empty string).
 */
#include "core/queue/queue_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/platform/file_descriptor.h"

namespace tavro {

std::filesystem::path archiveFilePath(const std::filesystem::path& jobsFile) {
    // Works on a copy, since replace_extension changes its path in place; only the last extension
    // goes, so "a.b.json" gives "a.b.archive.json".
    return std::filesystem::path(jobsFile).replace_extension("archive.json");
}

std::filesystem::path workspaceFilePath(const std::filesystem::path& jobsFile) {
    return std::filesystem::path(jobsFile).replace_extension("workspace.json");
}

QueueFileReadError::QueueFileReadError(const std::filesystem::path& path, int posixCode)
    : std::runtime_error("Could not read " + path.string() + ": " + std::strerror(posixCode)),
      posixCode_(posixCode) {}

std::optional<std::string> readQueueFile(const std::filesystem::path& path, std::optional<std::size_t> maxBytes) {
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw QueueFileReadError(path, errno);
    }
    const FileDescriptor file(raw);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw QueueFileReadError(path, errno);
    // Opening a folder read-only succeeds, so it is caught here; no call failed, hence the
    // hand-picked code.
    if (!S_ISREG(info.st_mode)) throw QueueFileReadError(path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);

    const std::size_t limit = maxBytes ? *maxBytes + 1 : static_cast<std::size_t>(-1);
    std::string text;
    std::vector<char> buffer(65'536);
    while (text.size() < limit) {
        // With maxBytes 100,000 the limit is 100,001: full reads ask for 65,536 bytes, then
        // 34,465.
        const std::size_t want = std::min(buffer.size(), limit - text.size());
        const ssize_t n = ::read(file.get(), buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw QueueFileReadError(path, errno);
        }
        // A short read just loops again; only zero means the end.
        if (n == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace tavro
