/*
 * Wraps POSIX file calls so that failures surface through throwErrno with their code and path,
 * while removal stays silent. PrivateWorkFolder ties a uniquely named folder to one object: the
 * constructor makes it, a move hands over the duty to remove it, and the destructor carries that
 * out.
 */
#include "core/update/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/util/crypto.h"

namespace tavro {

void throwErrno(int error, const std::filesystem::path& path, const char* what) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

std::string readSmallFile(const std::filesystem::path& path, std::int64_t maxBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, path, "cannot open");
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, path, "cannot read");
        }
        if (got == 0) break;
        // Checked before appending, so `out` does not grow past the cap: with maxBytes 10, a file
        // of 10 bytes is read and one of 11 gives EFBIG.
        if (static_cast<std::int64_t>(out.size()) + got > maxBytes) throwErrno(EFBIG, path, "too large to read");
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

void removeTreeQuietly(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void syncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, folder, "cannot open folder");
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) throwErrno(errno, folder, "cannot synchronise");
}

PrivateWorkFolder::PrivateWorkFolder(const std::filesystem::path& root, const std::string& prefix)
    : path_(root / (prefix + makeUuid())) {
    // mkdir fails on an existing name. The throw leaves the constructor, so the destructor does
    // not run and the folder already there is not removed.
    if (::mkdir(path_.c_str(), 0700) != 0) throwErrno(errno, path_, "cannot create");
}

PrivateWorkFolder::~PrivateWorkFolder() {
    if (!path_.empty()) removeTreeQuietly(path_);
}

PrivateWorkFolder::PrivateWorkFolder(PrivateWorkFolder&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has an unspecified value; empty is what tells the destructor of `other` to
    // remove nothing.
    other.path_.clear();
}

}  // namespace tavro
