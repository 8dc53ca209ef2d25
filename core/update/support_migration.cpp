#include "core/update/support_migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/update/update_files.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kCopiedFiles = {"jobs.json"};

std::optional<struct stat> ownAttributes(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

bool isRegularFile(const fs::path& path) {
    const auto info = ownAttributes(path);
    return info && S_ISREG(info->st_mode);
}

// Copies the regular file `from` into a new private file `to`.
void copyPrivately(const fs::path& from, const fs::path& to) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (source.get() < 0) throwErrno(errno, from, "cannot open");
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throwErrno(errno, from, "cannot inspect");
    if (!S_ISREG(info.st_mode)) throwErrno(EINVAL, from, "not a regular file:");
    FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) throwErrno(errno, to, "cannot create");
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, from, "cannot read");
        }
        if (got == 0) break;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t wrote = ::write(target.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0) {
                if (errno == EINTR) continue;
                throwErrno(errno, to, "cannot write");
            }
            done += wrote;
        }
    }
    if (::fsync(target.get()) != 0) throwErrno(errno, to, "cannot synchronise");
    if (::close(target.release()) != 0) throwErrno(errno, to, "cannot close");
}

// Moves `from` to `to` unless something is already at `to`.
void moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) throwErrno(errno, to, "cannot move into place:");
    // A file system without no-replace renames: a hard link fails when the
    // name is taken, as the rename would have.
    if (::link(from.c_str(), to.c_str()) != 0) throwErrno(errno, to, "cannot move into place:");
    static_cast<void>(::unlink(from.c_str()));
}

// Copies one file and its side files from `earlier` into `current`, all or
// none. False when the group is not to be copied.
bool migrateGroup(const fs::path& earlier, const fs::path& current, const std::string& name) {
    if (!isRegularFile(earlier / name)) return false;
    const std::vector<std::string> sides = SupportMigration::sideFiles(name);
    if (ownAttributes(current / name)) return false;
    std::vector<std::string> group;
    for (const std::string& side : sides) {
        // The current installation has state of its own: mixing the two
        // would pair rows with an archive or workspace they never knew.
        if (ownAttributes(current / side)) return false;
        if (!ownAttributes(earlier / side)) continue;
        // A side file that is a link or a folder cannot come along, so the
        // job file stays behind too.
        if (!isRegularFile(earlier / side)) return false;
        group.push_back(side);
    }
    // The main file goes last: whoever finds it finds its side files too.
    group.push_back(name);

    std::vector<fs::path> temporaries;
    std::vector<fs::path> placed;
    const auto undo = [&] {
        for (const fs::path& path : temporaries) static_cast<void>(::unlink(path.c_str()));
        for (const fs::path& path : placed) static_cast<void>(::unlink(path.c_str()));
    };
    try {
        for (const std::string& member : group) {
            temporaries.push_back(current / ("." + member + "." + makeUuid() + ".migrating"));
            copyPrivately(earlier / member, temporaries.back());
        }
        for (std::size_t i = 0; i < group.size(); ++i) {
            moveWithoutReplacing(temporaries[i], current / group[i]);
            placed.push_back(current / group[i]);
        }
        temporaries.clear();
        syncFolder(current);
    } catch (...) {
        undo();
        throw;
    }
    return true;
}

}  // namespace

std::span<const std::string> SupportMigration::copiedFiles() { return kCopiedFiles; }

std::vector<std::string> SupportMigration::sideFiles(std::string_view fileName) {
    fs::path path(fileName);
    return {fs::path(path).replace_extension("archive.json").string(),
            fs::path(path).replace_extension("workspace.json").string()};
}

bool SupportMigration::migrateIfNeeded(const fs::path& applicationSupport) {
    const fs::path current = applicationSupport / directoryName;
    const fs::path earlier = applicationSupport / legacyDirectoryName;
    createFolders(current, 0700);

    struct stat info {};
    if (::stat(earlier.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    bool copied = false;
    for (const std::string& name : copiedFiles()) {
        if (migrateGroup(earlier, current, name)) copied = true;
    }
    return copied;
}

bool SupportMigration::migrateDefaultsIfNeeded(UserDefaultsStore& current, const UserDefaultsStore* legacy,
                                               std::span<const std::string> keys) {
    if (const auto marker = current.value(defaultsMigrationMarker); marker && defaultsValueReadsTrue(*marker)) {
        return false;
    }
    bool copied = false;
    if (legacy != nullptr) {
        const std::set<std::string_view> distinct(keys.begin(), keys.end());
        for (const std::string_view key : distinct) {
            if (key == defaultsMigrationMarker || current.value(key)) continue;
            if (const auto value = legacy->value(key)) {
                current.setValue(key, *value);
                copied = true;
            }
        }
    }
    current.setValue(defaultsMigrationMarker, DefaultsValue(true));
    return copied;
}

bool SupportMigration::isLegacyDefaultOutput(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const fs::path plain(text);
    return plain.filename() == legacyDirectoryName && plain.parent_path().filename() == "Downloads";
}

}  // namespace tavro
