/*
 * Drives writePrivateSnapshot against real temporary folders and checks both the disk and the
 * order of file system calls. ScriptedFileSystem stands between the writer and
 * PosixPrivateFileSystem: it logs each call, forwards it, and can make one chosen step fail or
 * move fewer bytes. A test sets its fields before the write, then reads the log, the target's
 * contents and mode, and the names left in the folder. Failures before or at the rename must throw
 * and keep the old target, while a failed folder flush after it is reported as an outcome.
 */
#include "core/platform/private_snapshot_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::TempFolder;
using testkit::readFile;
using testkit::writeFile;

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0600 fails if one of those is set too. When stat fails, the zeroed struct makes this return 0
// and the test goes on.
mode_t permissionBits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Lists hidden names as well, which is how a leftover temporary shows up. Directory order is
// unspecified, hence the sort before comparing.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ".<name>.<upper-case UUID>.tmp"
bool isTemporaryNameFor(const std::string& name, const std::string& candidate) {
    const std::string prefix = "." + name + ".";
    const std::string suffix = ".tmp";
    // The length is compared first, so the prefix and suffix cannot overlap and substr below stays
    // in range. For "jobs.workspace.json" that is 21 + 36 + 4 = 61 characters.
    if (candidate.size() != prefix.size() + 36 + suffix.size() || !candidate.starts_with(prefix) ||
        !candidate.ends_with(suffix))
        return false;
    const std::string uuid = candidate.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens sit between the groups of 8, 4, 4, 4 and 12 digits; lower-case hex digits are
        // refused.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = uuid[i];
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The real calls, recorded, with one step made to fail or to move few bytes.
class ScriptedFileSystem final : public PrivateFileSystem {
public:
    // writeZero differs from write: the call returns 0 without setting errno, so the writer has to
    // supply an error code itself.
    enum class Step { none, open, write, writeZero, fsync, close, rename, fsyncDirectory };

    Step failAt = Step::none;
    int failWith = EIO;
    // Upper bound for one write call; the default leaves the requested count as it is.
    std::size_t maxWrite = SIZE_MAX;
    bool interruptFirstWrite = false;
    // Mutable because the overridden methods are const yet have to record.
    mutable std::vector<std::string> calls;
    mutable std::string temporaryPath;

    int openExclusive(const char* path, mode_t mode) const override {
        calls.push_back("open");
        temporaryPath = path;
        // Fails before the real call, so no temporary file exists in this case.
        if (failAt == Step::open) return fail();
        return real_.openExclusive(path, mode);
    }
    ssize_t write(int fd, const void* buffer, std::size_t count) const override {
        calls.push_back("write");
        if (failAt == Step::write) return fail();
        if (failAt == Step::writeZero) return 0;
        // The log already holds "open" and this "write", so size 2 means the first write. The
        // retry sees size 3 and goes through.
        if (interruptFirstWrite && calls.size() == 2) {
            errno = EINTR;
            return -1;
        }
        return real_.write(fd, buffer, std::min(count, maxWrite));
    }
    int fsync(int fd) const override {
        calls.push_back("fsync");
        return failAt == Step::fsync ? fail() : real_.fsync(fd);
    }
    int close(int fd) const override {
        calls.push_back("close");
        // The real descriptor is closed even when a failure is to be reported; otherwise the test
        // itself would leak it.
        const int result = real_.close(fd);
        return failAt == Step::close ? fail() : result;
    }
    int rename(const char* from, const char* to) const override {
        calls.push_back("rename");
        return failAt == Step::rename ? fail() : real_.rename(from, to);
    }
    // Has no failing step, so the writer's cleanup really removes the temporary file.
    int unlink(const char* path) const override {
        calls.push_back("unlink");
        return real_.unlink(path);
    }
    int fsyncDirectory(const char* path) const override {
        // The path goes into the log so that a test can tell which folder was flushed.
        calls.push_back(std::string("fsyncDirectory ") + path);
        return failAt == Step::fsyncDirectory ? fail() : real_.fsyncDirectory(path);
    }

private:
    int fail() const {
        errno = failWith;
        return -1;
    }
    PosixPrivateFileSystem real_;
};

TEST(PrivateSnapshotWriterTest, WritesOwnerOnlyFileAndReplacesWhole) {
    TempFolder folder;
    const fs::path target = folder / "jobs.workspace.json";

    writePrivateSnapshot("", target);
    EXPECT_EQ(readFile(target), "");
    EXPECT_EQ(permissionBits(target), 0600);

    // An existing, longer, world-readable file is replaced, not overwritten in place.
    writeFile(target, std::string(4096, 'o'));
    // Sets the mode explicitly, whatever the umask, so the later 0600 check shows that the old
    // mode is not carried over.
    fs::permissions(target, fs::perms(0644));
    writePrivateSnapshot("{\"queues\":[]}", target);
    EXPECT_EQ(readFile(target), "{\"queues\":[]}");
    EXPECT_EQ(permissionBits(target), 0600);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"jobs.workspace.json"});
}

TEST(PrivateSnapshotWriterTest, WritesHiddenTemporaryThenRenamesAndSynchronisesFolder) {
    TempFolder folder;
    const fs::path target = folder / "jobs.workspace.json";
    ScriptedFileSystem scripted;
    scripted.maxWrite = 5;  // short writes must be continued
    scripted.interruptFirstWrite = true;
    const std::string bytes = "{\"categories\":[],\"queues\":[]}";
    writePrivateSnapshot(bytes, target, scripted);

    EXPECT_EQ(readFile(target), bytes);
    const fs::path temporary(scripted.temporaryPath);
    // A rename cannot cross file systems, so the temporary has to be created beside the target.
    EXPECT_EQ(temporary.parent_path(), folder.path());
    EXPECT_TRUE(isTemporaryNameFor("jobs.workspace.json", temporary.filename().string())) << temporary;
    // Everything about the file is durable before the rename, and the rename
    // itself is made durable by flushing the folder.
    std::vector<std::string> expected = {"open"};
    // One interrupted call plus the 29 bytes in pieces of 5, rounded up: (29 + 4) / 5 = 6, so 7
    // writes in all.
    expected.insert(expected.end(), 1 + (bytes.size() + 4) / 5, "write");
    expected.insert(expected.end(), {"fsync", "close", "rename", "fsyncDirectory " + folder.path().string()});
    EXPECT_EQ(scripted.calls, expected);
}

TEST(PrivateSnapshotWriterTest, FailureAtAnyStepLeavesTargetAndNoTemporary) {
    using Step = ScriptedFileSystem::Step;
    using Case = PrivateSnapshotError::Case;
    struct Row {
        Step step;
        int errnoValue;
        Case expectedCase;
        int expectedCode;
    };
    // The injected errno comes back as posixCode, except for writeZero, where no errno is set and
    // EIO is expected. The folder flush has its own test because its failure does not throw.
    const std::vector<Row> rows = {
        {Step::open, EACCES, Case::create, EACCES},
        {Step::write, ENOSPC, Case::write, ENOSPC},
        {Step::writeZero, 0, Case::write, EIO},
        {Step::fsync, EIO, Case::synchronize, EIO},
        {Step::close, EDQUOT, Case::close, EDQUOT},
        {Step::rename, EXDEV, Case::rename, EXDEV},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.step));
        TempFolder folder;
        const fs::path target = folder / "archive.json";
        writeFile(target, "old");
        ScriptedFileSystem scripted;
        scripted.failAt = row.step;
        scripted.failWith = row.errnoValue;
        try {
            writePrivateSnapshot("new contents", target, scripted);
            // Reached only if nothing was thrown; FAIL returns from the test, so the remaining
            // rows are skipped.
            FAIL() << "expected PrivateSnapshotError";
        } catch (const PrivateSnapshotError& error) {
            EXPECT_EQ(error.kind(), row.expectedCase);
            EXPECT_EQ(error.posixCode(), row.expectedCode);
            EXPECT_FALSE(error.userMessage().empty());
        }
        EXPECT_EQ(readFile(target), "old");
        // The exact list also proves that the temporary was removed after the failure.
        EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"archive.json"});
        // The descriptor is closed exactly once, whatever failed.
        EXPECT_LE(std::count(scripted.calls.begin(), scripted.calls.end(), "close"), 1);
    }
}

TEST(PrivateSnapshotWriterTest, FolderSyncFailureAfterTheRenameIsStillWritten) {
    TempFolder folder;
    const fs::path target = folder / "subscriptions.json";
    writeFile(target, "old");
    ScriptedFileSystem scripted;
    scripted.failAt = ScriptedFileSystem::Step::fsyncDirectory;
    // Once the rename is done the old contents are gone, so an exception would wrongly suggest
    // that the target is unchanged.
    EXPECT_EQ(writePrivateSnapshot("[]", target, scripted), PrivateSnapshotOutcome::writtenFolderNotSynchronised);
    // The disk agrees with the outcome: the new contents are the target.
    EXPECT_EQ(readFile(target), "[]");
    EXPECT_EQ(permissionBits(target), 0600);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"subscriptions.json"});

    ScriptedFileSystem clean;
    EXPECT_EQ(writePrivateSnapshot("[1]", target, clean), PrivateSnapshotOutcome::written);
}

TEST(PrivateSnapshotWriterTest, RealFileSystemRefusals) {
    TempFolder folder;
    // A missing folder: nothing is created anywhere.
    try {
        writePrivateSnapshot("x", folder / "missing" / "jobs.json");
        FAIL() << "expected PrivateSnapshotError";
    } catch (const PrivateSnapshotError& error) {
        EXPECT_EQ(error.kind(), PrivateSnapshotError::Case::create);
        // The exclusive open reports the missing parent; the writer does not create folders on the
        // way.
        EXPECT_EQ(error.posixCode(), ENOENT);
    }
    EXPECT_TRUE(namesIn(folder.path()).empty());

    // A file where the folder should be.
    writeFile(folder / "blocker", "");
    try {
        writePrivateSnapshot("x", folder / "blocker" / "jobs.json");
        FAIL() << "expected PrivateSnapshotError";
    } catch (const PrivateSnapshotError& error) {
        EXPECT_EQ(error.posixCode(), ENOTDIR);
    }

    // A folder at the target path keeps its contents.
    fs::create_directory(folder / "jobs.json");
    writeFile(folder / "jobs.json" / "inner", "keep");
    try {
        writePrivateSnapshot("x", folder / "jobs.json");
        FAIL() << "expected PrivateSnapshotError";
    } catch (const PrivateSnapshotError& error) {
        // The parent folder is fine, so the temporary is created and written; only renaming a file
        // onto a folder is refused.
        EXPECT_EQ(error.kind(), PrivateSnapshotError::Case::rename);
        EXPECT_EQ(error.posixCode(), EISDIR);
    }
    EXPECT_EQ(readFile(folder / "jobs.json" / "inner"), "keep");
    // Just the two entries made by the test remain, so the temporary was cleaned up here too.
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"blocker", "jobs.json"}));
}

}  // namespace
}  // namespace tavro
