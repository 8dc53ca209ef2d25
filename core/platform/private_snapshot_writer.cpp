/*
 * Replaces a file by filling a hidden sibling and renaming it over the target, with each system
 * call going through a replaceable interface. The sequence is exclusive create, write, fsync,
 * close, rename, folder fsync, and its order is what gives the guarantee: contents reach storage
 * before the name points at them. Failures up to the rename throw with the step and errno, and a
 * guard removes the sibling. After the rename, failure becomes an outcome value instead.
 */
#include "core/platform/private_snapshot_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/platform/no_replace_rename.h"
#include "core/util/crypto.h"

namespace tavro {

int PosixPrivateFileSystem::openExclusive(const char* path, mode_t mode) const {
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}
ssize_t PosixPrivateFileSystem::write(int fd, const void* buffer, std::size_t count) const {
    return ::write(fd, buffer, count);
}
int PosixPrivateFileSystem::fsync(int fd) const { return ::fsync(fd); }
int PosixPrivateFileSystem::close(int fd) const { return ::close(fd); }
int PosixPrivateFileSystem::rename(const char* from, const char* to) const {
    return ::rename(from, to);
}
int PosixPrivateFileSystem::unlink(const char* path) const { return ::unlink(path); }

int PrivateFileSystem::openAppend(const char* path) const {
    return ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
}
ssize_t PrivateFileSystem::append(int fd, const void* buffer, std::size_t count) const {
    return ::write(fd, buffer, count);
}
int PrivateFileSystem::syncData(int fd) const { return ::fdatasync(fd); }
int PrivateFileSystem::truncate(int fd, off_t length) const { return ::ftruncate(fd, length); }
int PrivateFileSystem::renameNoReplace(const char* from, const char* to) const {
    return tavro::renameNoReplace(from, to);
}

int PosixPrivateFileSystem::fsyncDirectory(const char* path) const {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = ::fsync(fd);
    // Some file systems cannot synchronise a folder; their renames are as
    // durable as they will get.
    if (result != 0 && (errno == EINVAL || errno == ENOTSUP)) result = 0;
    // The close below may overwrite errno, which the caller reads when the result is -1.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

const PrivateFileSystem& posixPrivateFileSystem() {
    // Built on first use and kept until the program ends, so the returned reference can serve as a
    // default argument.
    static const PosixPrivateFileSystem fileSystem;
    return fileSystem;
}

std::string_view rawValue(PrivateSnapshotError::Case c) {
    using Case = PrivateSnapshotError::Case;
    switch (c) {
        case Case::create: return "create";
        case Case::write: return "write";
        case Case::synchronize: return "synchronize";
        case Case::close: return "close";
        case Case::rename: return "rename";
    }
    return "write";
}

namespace {
std::string describe(PrivateSnapshotError::Case kind, int posixCode) {
    using Case = PrivateSnapshotError::Case;
    std::string step;
    switch (kind) {
        case Case::create: step = "Could not create the file"; break;
        case Case::write: step = "Could not write the file"; break;
        case Case::synchronize: step = "Could not flush the file to storage"; break;
        case Case::close: step = "Could not close the file"; break;
        case Case::rename: step = "Could not replace the file"; break;
    }
    return step + ": " + std::generic_category().message(posixCode) + ".";
}

// Gives a failure a nonzero code even when the file system object left errno alone. This works
// only because the writer sets errno to 0 before each step; otherwise a stale value would be
// reported.
int currentErrno() { return errno != 0 ? errno : EIO; }
}  // namespace

// The message is built from posixCode_, not the parameter, so a code of 0 reads as EIO there too.
// That relies on posixCode_ being declared before message_, since members initialise in
// declaration order.
PrivateSnapshotError::PrivateSnapshotError(Case kind, int posixCode)
    : kind_(kind), posixCode_(posixCode != 0 ? posixCode : EIO), message_(describe(kind, posixCode_)) {}

std::string PrivateSnapshotError::code() const { return std::string(rawValue(kind_)); }

std::string_view rawValue(PrivateSnapshotOutcome outcome) {
    switch (outcome) {
        case PrivateSnapshotOutcome::written: return "written";
        case PrivateSnapshotOutcome::writtenFolderNotSynchronised: return "writtenFolderNotSynchronised";
    }
    return "written";
}

std::filesystem::path hiddenTemporaryBeside(const std::filesystem::path& target) {
    // For "/a/state" this gives "/a/.state.<UUID>.tmp". Staying in the target's folder keeps both
    // names on one file system, which rename requires, and the fresh UUID keeps concurrent writers
    // apart.
    return target.parent_path() / ("." + target.filename().string() + "." + makeUuid() + ".tmp");
}

PrivateSnapshotOutcome writePrivateSnapshot(std::string_view bytes, const std::filesystem::path& target,
                          const PrivateFileSystem& fs) {
    using Case = PrivateSnapshotError::Case;
    const std::filesystem::path folder = target.parent_path();
    const std::filesystem::path temporary = hiddenTemporaryBeside(target);

    // Removes the temporary file however the routine ends; after the rename
    // there is nothing left to remove.
    struct Cleanup {
        const PrivateFileSystem& fs;
        const std::filesystem::path& path;
        // Stays false until the exclusive create succeeds, so a create refused because the name
        // exists does not delete a file this call never made.
        bool armed = false;
        ~Cleanup() {
            if (armed) {
                const int saved = errno;
                fs.unlink(path.c_str());
                errno = saved;
            }
        }
    } cleanup{fs, temporary};

    errno = 0;
    const int fd = fs.openExclusive(temporary.c_str(), 0600);
    if (fd < 0) throw PrivateSnapshotError(Case::create, currentErrno());
    cleanup.armed = true;

    // Takes the error code before closing, because close may change errno. It always throws, so
    // the write loop never continues after it; the guard then unlinks the temporary file.
    auto failWithOpenFile = [&](Case kind) {
        const int code = currentErrno();
        fs.close(fd);
        throw PrivateSnapshotError(kind, code);
    };

    std::size_t offset = 0;
    // A write may accept fewer bytes than asked: of 10 bytes, a first write of 4 moves the offset
    // to 4 and the next asks for 6. Empty input skips the loop and yields an empty file.
    while (offset < bytes.size()) {
        errno = 0;
        const ssize_t n = fs.write(fd, bytes.data() + offset, bytes.size() - offset);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // A write of zero bytes sets no errno and makes no progress, so it counts as an I/O
            // error instead of looping forever.
            errno = EIO;
            failWithOpenFile(Case::write);
        } else if (errno != EINTR) {
            failWithOpenFile(Case::write);
        }
    }
    errno = 0;
    // Must come before the rename; otherwise a power loss could leave the target's name on a file
    // whose contents never reached storage.
    if (fs.fsync(fd) != 0) failWithOpenFile(Case::synchronize);
    errno = 0;
    // A failed close must not be retried on Linux: the descriptor is gone.
    if (fs.close(fd) != 0) throw PrivateSnapshotError(Case::close, currentErrno());

    errno = 0;
    if (fs.rename(temporary.c_str(), target.c_str()) != 0)
        throw PrivateSnapshotError(Case::rename, currentErrno());
    cleanup.armed = false;

    // From here on the new file is the target: a failure can no longer
    // undo that, so it is reported as an outcome, not as an error a caller
    // would take for "nothing changed".
    const std::string folderPath = folder.empty() ? std::string(".") : folder.string();
    // A bare target such as "state" has an empty parent path, so the working directory is flushed
    // as ".".
    if (fs.fsyncDirectory(folderPath.c_str()) != 0) return PrivateSnapshotOutcome::writtenFolderNotSynchronised;
    return PrivateSnapshotOutcome::written;
}

}  // namespace tavro
