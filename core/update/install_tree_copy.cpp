/*
 * Copies a folder tree entry by entry, recursing into folders and recreating links instead of
 * following them. Each file's contents and mode are flushed before it is closed, and a folder is
 * synchronised after everything inside it. An error or a cancellation leaves through an exception
 * with the partial copy still in place. Nothing is compared with a manifest here.
 */
#include "core/update/install_tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/platform/file_descriptor.h"
#include "core/update/update_files.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace {

// O_EXCL makes the creation fail if anything, even a dangling link, already has the target's name.
// The file stays at 0600 while it is being filled and gets its final mode only once the contents
// are complete.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) throwErrno(errno, from, "cannot open");
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) throwErrno(errno, to, "cannot create");
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, from, "cannot read");
        }
        if (got == 0) break;
        // write may take fewer bytes than offered: if 100,000 of 262,144 are taken, the next call
        // starts at offset 100,000 with 162,144 left.
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (written < 0) {
                if (errno == EINTR) continue;
                throwErrno(errno, to, "cannot write");
            }
            done += written;
        }
    }
    // The umask must not decide whether a program stays executable.
    if (::fchmod(out.get(), mode) != 0) throwErrno(errno, to, "cannot set the mode of");
    // Comes after fchmod so that the new mode is flushed together with the contents.
    if (::fsync(out.get()) != 0) throwErrno(errno, to, "cannot synchronise");
    // Ownership is given up first so that the file is closed once, here, where a failing close can
    // still be reported; a destructor could not throw it.
    const int descriptor = out.release();
    if (::close(descriptor) != 0) throwErrno(errno, to, "cannot close");
}

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to, const std::stop_token& token) {
    if (::mkdir(to.c_str(), 0755) != 0) throwErrno(errno, to, "cannot create");
    // mkdir's mode is cut by the umask: under 077 the folder would end up as 0700.
    if (::chmod(to.c_str(), 0755) != 0) throwErrno(errno, to, "cannot set the mode of");
    std::error_code error;
    std::filesystem::directory_iterator it(from, error);
    if (error) throwErrno(error.value(), from, "cannot list");
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) throwErrno(error.value(), from, "cannot list");
        throwIfCancelled(token);
        const auto& source = it->path();
        const auto target = to / source.filename();
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0) throwErrno(errno, source, "cannot inspect");
        if (S_ISDIR(info.st_mode)) {
            copyFolder(source, target, token);
        } else if (S_ISREG(info.st_mode)) {
            // Only the owner's execute bit survives: 0700 becomes 0755 and 0600 becomes 0644,
            // while set-user and set-group bits are dropped.
            copyFile(source, target, (info.st_mode & S_IXUSR) ? 0755 : 0644);
        } else if (S_ISLNK(info.st_mode)) {
            std::vector<char> link(static_cast<std::size_t>(info.st_size) + 2);
            const ssize_t length = ::readlink(source.c_str(), link.data(), link.size());
            if (length < 0) throwErrno(errno, source, "cannot read the link");
            // A full buffer means the target may have been cut short, and a shortened link would
            // point elsewhere.
            if (static_cast<std::size_t>(length) >= link.size()) throwErrno(ENAMETOOLONG, source, "link changed while read:");
            // readlink adds no terminating NUL, so the string is built from the length to supply
            // one.
            if (::symlink(std::string(link.data(), static_cast<std::size_t>(length)).c_str(), target.c_str()) != 0) {
                throwErrno(errno, target, "cannot create the link");
            }
        } else {
            throwErrno(EINVAL, source, "neither a file, a folder nor a link:");
        }
    }
    syncFolder(to);
}

}  // namespace

void copyInstallTree(const std::filesystem::path& from, const std::filesystem::path& to, std::stop_token token) {
    copyFolder(from, to, token);
}

}  // namespace tavro
