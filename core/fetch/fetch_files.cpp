/*
 * Wraps the POSIX file calls that move downloaded bodies around, turning failures into exceptions
 * or empty results. Functions that write open through one helper, push bytes in loops that survive
 * short writes and interrupted calls, and close explicitly so that a failed close is reported too.
 * Whole-file replacement writes a side file first and renames it last, while appends check the
 * target's size before adding to it. No state is kept between calls, so each one reopens its files
 * by path.
 */
#include "core/fetch/fetch_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "core/platform/file_descriptor.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {

// Takes its error code from errno, so call it straight after the failing call; a caller without a
// system error sets errno first.
[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// A failed close of a file we wrote can mean lost data on some file systems.
void closeOrThrow(FileDescriptor& fd, const std::filesystem::path& path) {
    // The descriptor is released before closing, so its owner cannot close the same number again.
    // EINTR is accepted rather than retried, since on Linux the descriptor is already gone and its
    // number may belong to another file.
    if (::close(fd.release()) != 0 && errno != EINTR) throwErrno("closing", path);
}

FileDescriptor openOrThrow(const std::filesystem::path& path, int flags, const char* what) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throwErrno(what, path);
    return FileDescriptor(fd);
}

// One write may take only part of the data: if 100,000 of 262,144 bytes go in, the next pass
// offers the remaining 162,144.
void writeAll(int fd, const char* data, std::size_t size, const std::filesystem::path& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("writing", path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::filesystem::path sidePath(const std::filesystem::path& path, std::string_view extension) {
    std::filesystem::path result = path;
    result += ".";
    result += std::string(extension);
    return result;
}

std::optional<std::int64_t> regularFileSize(const std::filesystem::path& path) {
    // stat follows symbolic links, so a link to a regular file yields the target's size, while a
    // folder yields nothing.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::int64_t limit) {
    int opened;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return std::nullopt;
    const FileDescriptor fd(opened);
    // The extra byte tells a full file from an oversized one: with a limit of 10, filling all 11
    // bytes means too large, while 10 bytes followed by end of file pass. A negative limit counts
    // as 0, so only an empty file passes.
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)) + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled >= text.size()) return std::nullopt;
    text.resize(filled);
    return text;
}

void removeQuietly(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void truncateFile(const std::filesystem::path& path) {
    FileDescriptor fd = openOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC, "creating");
    closeOrThrow(fd, path);
}

void cutFile(const std::filesystem::path& path, std::int64_t size) {
    const auto current = regularFileSize(path);
    // truncate would pad a shorter file with zeros, so only a longer one reaches it; a missing
    // file is no error here.
    if (!current || *current <= size) return;
    int result;
    do {
        result = ::truncate(path.c_str(), static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    if (result != 0) throwErrno("cutting back", path);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path temporary = sidePath(path, "tmp");
    try {
        FileDescriptor fd = openOrThrow(temporary, O_WRONLY | O_CREAT | O_TRUNC, "creating");
        writeAll(fd.get(), bytes.data(), bytes.size(), temporary);
        // Closing comes before the rename, so a close error leaves the old file in place.
        closeOrThrow(fd, temporary);
        replaceFile(temporary, path);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
}

void writeFileAt(const std::filesystem::path& path, std::int64_t offset, std::string_view bytes) {
    FileDescriptor fd = openOrThrow(path, O_WRONLY | O_CREAT, "opening");
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    auto position = static_cast<off_t>(offset);
    while (left > 0) {
        // pwrite takes its position as an argument, so it must advance together with the data
        // after a short write. An offset past the end leaves a gap that reads as zeros.
        const ssize_t n = ::pwrite(fd.get(), data, left, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("writing", path);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
        position += n;
    }
    closeOrThrow(fd, path);
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename works only within one file system, so both paths must be on the same one.
    if (::rename(from.c_str(), to.c_str()) != 0) throwErrno("moving into place", to);
}

bool appendFileContents(const std::filesystem::path& from, std::int64_t count, const std::filesystem::path& to,
                        std::optional<std::int64_t> expectedEnd, std::stop_token token) {
    FileDescriptor out = openOrThrow(to, O_WRONLY | O_CREAT, "opening");
    // Seeking to the end both measures the file and sets where the copy begins. A missing target
    // was just created, so it counts as 0 bytes.
    const off_t end = ::lseek(out.get(), 0, SEEK_END);
    if (end < 0) throwErrno("seeking", to);
    if (expectedEnd && end != *expectedEnd) return false;
    if (count > 0) {
        FileDescriptor in = openOrThrow(from, O_RDONLY, "opening");
        std::int64_t left = count;
        // The kernel copies between the files without passing the bytes
        // through this process; where it cannot, plain reads and writes do.
        while (left > 0) {
            throwIfCancelled(token);
            const auto want = static_cast<std::size_t>(std::min(left, FetchFiles::copyBlockBytes));
            // Null offsets make the kernel use and advance both files' own positions. A count of
            // 600,000 goes as 262,144, 262,144 and 75,712 bytes if each call copies all it is
            // asked to.
            const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, want, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Leaving the loop keeps `left` and both positions, so the fallback below
                // continues at the exact byte reached here.
                if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
                throwErrno("copying into", to);
            }
            if (n == 0) {
                // End of file is not a system error, so errno is set by hand; without this exit
                // the loop would never finish.
                errno = EIO;
                throwErrno("reading a short body file", from);
            }
            left -= n;
        }
        const auto buffer = left > 0 ? std::make_unique<char[]>(FetchFiles::copyBlockBytes) : nullptr;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min(left, FetchFiles::copyBlockBytes));
            const ssize_t n = ::read(in.get(), buffer.get(), want);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno("reading", from);
            }
            if (n == 0) {
                errno = EIO;
                throwErrno("reading a short body file", from);
            }
            // Stopping here or failing later leaves the blocks already appended in the target, so
            // its size may then lie between the old end and the full one.
            throwIfCancelled(token);
            writeAll(out.get(), buffer.get(), static_cast<std::size_t>(n), to);
            left -= n;
        }
    }
    closeOrThrow(out, to);
    return true;
}

}  // namespace tavro
