#include "core/media/concat_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/model/engine_error.h"
#include "core/util/crypto.h"

namespace tavro::ConcatList {

namespace {

bool holdsControlCharacter(const std::string& path) {
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error("could not write the concat list", path,
                                            std::error_code(error, std::generic_category()));
}

}  // namespace

std::string content(const std::vector<std::filesystem::path>& files) {
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string path = std::filesystem::absolute(files[i]).lexically_normal().string();
        if (holdsControlCharacter(path)) {
            throw EngineError::remux("A downloaded piece has a file name that cannot be joined.");
        }
        if (i > 0) text += '\n';
        text += "file '";
        for (char c : path) {
            if (c == '\'') {
                text += "'\\''";
            } else {
                text += c;
            }
        }
        text += '\'';
    }
    return text;
}

std::filesystem::path write(const std::vector<std::filesystem::path>& files, const std::filesystem::path& work,
                            const std::string& name) {
    const std::string text = content(files);
    std::filesystem::create_directories(work);
    const std::string uuid = makeUuid();
    const std::filesystem::path target = work / (".tavro-" + uuid + "-" + name);
    const std::filesystem::path temporary = work / (".tavro-" + uuid + "-" + name + ".tmp");

    // Written beside its name and renamed, so ffmpeg never reads half a list.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(temporary, errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail(temporary, error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(temporary, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(target, error);
    }
    return target;
}

}  // namespace tavro::ConcatList
