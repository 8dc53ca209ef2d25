#pragma once
// Replaces a small private state file as a whole: a reader of the target sees
// either the complete old file or the complete new one, the new file is
// readable by its owner only, and once the call returns written the new
// contents survive a power loss. The writer creates no folders.

#include <sys/types.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro {

// The file-system calls of the writer. Production uses POSIX; tests
// substitute one that fails at a chosen step.
class PrivateFileSystem {
public:
    virtual ~PrivateFileSystem() = default;
    // Each returns what the POSIX call returns and leaves errno set on failure.
    virtual int openExclusive(const char* path, mode_t mode) const = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t count) const = 0;
    virtual int fsync(int fd) const = 0;
    virtual int close(int fd) const = 0;
    virtual int rename(const char* from, const char* to) const = 0;
    virtual int unlink(const char* path) const = 0;
    // Flushes the folder's entries so a rename inside it is durable.
    virtual int fsyncDirectory(const char* path) const = 0;

    // The calls of a private file that grows by appending (a journal). By
    // default POSIX: an existing file opened for appending (no creation,
    // no link followed), one appended record, the file's data flushed
    // (fdatasync) and its length cut back after a record that failed.
    virtual int openAppend(const char* path) const;
    virtual ssize_t append(int fd, const void* buffer, std::size_t count) const;
    virtual int syncData(int fd) const;
    virtual int truncate(int fd, off_t length) const;
    // A rename that fails with EEXIST when `to` is taken (by default
    // renameat2 RENAME_NOREPLACE, or a hard link where the file system
    // lacks it).
    virtual int renameNoReplace(const char* from, const char* to) const;
};

class PosixPrivateFileSystem final : public PrivateFileSystem {
public:
    int openExclusive(const char* path, mode_t mode) const override;
    ssize_t write(int fd, const void* buffer, std::size_t count) const override;
    int fsync(int fd) const override;
    int close(int fd) const override;
    int rename(const char* from, const char* to) const override;
    int unlink(const char* path) const override;
    int fsyncDirectory(const char* path) const override;
};

const PrivateFileSystem& posixPrivateFileSystem();

class PrivateSnapshotError : public std::exception {
public:
    // The step that failed.
    enum class Case { create, write, synchronize, close, rename };

    PrivateSnapshotError(Case kind, int posixCode);

    Case kind() const { return kind_; }
    // The POSIX error number of the failed call (EIO when unknown).
    int posixCode() const { return posixCode_; }
    // The case name, e.g. "rename".
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    int posixCode_;
    std::string message_;
};

std::string_view rawValue(PrivateSnapshotError::Case c);

// How a snapshot that replaced its target ended. Both are written: the
// target holds the new contents and a caller keeps its new state.
enum class PrivateSnapshotOutcome {
    written,
    // The folder could not be synchronised after the rename: the new file
    // is in place and its contents are on storage, but a power loss may
    // still bring back the old one.
    writtenFolderNotSynchronised,
};

std::string_view rawValue(PrivateSnapshotOutcome outcome);

// A new hidden name beside `target` (".<name>.<UUID>.tmp") for a file that
// becomes `target` by a rename.
std::filesystem::path hiddenTemporaryBeside(const std::filesystem::path& target);

// Writes `bytes` to a new hidden file beside `target` (hiddenTemporaryBeside,
// created exclusively with mode 0600), synchronises it, renames it over the
// target and synchronises the folder. Throws PrivateSnapshotError when the
// target was not replaced; then the temporary file is removed and the target
// is untouched.
PrivateSnapshotOutcome writePrivateSnapshot(std::string_view bytes, const std::filesystem::path& target,
                                            const PrivateFileSystem& fileSystem = posixPrivateFileSystem());

}  // namespace tavro
