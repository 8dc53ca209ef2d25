/*
 * Copies a caller's byte stream into a newly made private folder and ties that folder's lifetime
 * to a ShortcutFileCopy. The constructor makes the folder, derives the file name and streams the
 * bytes through copyBytes and writeAll; errors on the way become filesystem_error.
 */
#include "app/shortcuts/shortcut_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/media/chapter_naming.h"
#include "core/util/crypto.h"

namespace tavro {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void writeAll(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            // An interrupted call wrote nothing, so the same range is tried again.
            if (errno == EINTR) continue;
            fail("cannot write the media", path, errno);
        }
        // write may take only part of the data: 600000 of 1048576 bytes leaves 448576 for the next
        // round.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void copyBytes(std::istream& in, const fs::path& to) {
    // O_EXCL refuses an existing name, so nothing already there is overwritten.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create the media copy", to, errno);
    try {
        std::vector<char> buffer(1 << 20);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got > 0) writeAll(fd, buffer.data(), static_cast<std::size_t>(got), to);
        }
        // The last, short read sets eof and fail as a matter of course, so only bad marks a real
        // read error.
        if (in.bad()) fail("cannot read the media", to, EIO);
        if (::fsync(fd) != 0) fail("cannot write the media", to, errno);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) fail("cannot write the media", to, errno);
}

}  // namespace

ShortcutFileCopy::ShortcutFileCopy(const ShortcutFile& file, const fs::path& temporaryRoot, std::string_view prefix) {
    fs::create_directories(temporaryRoot);
    const fs::path folder = temporaryRoot / (std::string(prefix) + makeUuid());
    if (::mkdir(folder.c_str(), 0700) != 0) fail("cannot create the temporary folder", folder, errno);
    folder_ = folder;
    try {
        file_ = folder_ / MediaEditor::sanitizedIntentFilename(file.name, ShortcutFileCopying::fallbackName);
        if (file.bytes == nullptr) fail("cannot read the media", file_, EINVAL);
        copyBytes(*file.bytes, file_);
    } catch (...) {
        std::error_code ignored;
        // The destructor does not run for an object whose constructor threw, so the folder has to
        // be removed here.
        fs::remove_all(folder_, ignored);
        throw;
    }
}

ShortcutFileCopy::~ShortcutFileCopy() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

}  // namespace tavro
