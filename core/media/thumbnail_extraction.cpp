#include "core/media/thumbnail_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/media/ffmpeg_runner.h"
#include "core/media/publication_witness.h"
#include "core/media/segment_export.h"
#include "core/platform/held_temporary.h"
#include "core/util/text.h"

namespace tavro::MediaThumbnail {

namespace fs = std::filesystem;

bool isValidThumbnail(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    if (size < Limits::minimumBytes || size > Limits::maximumBytes) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    unsigned char head[3] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

std::optional<fs::path> extractThumbnail(const fs::path& ffmpeg, const fs::path& from, const fs::path& to,
                                         double timeoutSeconds, std::stop_token token) {
    static const std::vector<std::string> videoExtensions = {"mp4", "mkv", "webm", "mov", "m4v"};
    static const char* const offsets[] = {"1", "0"};

    std::string ext = from.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    ext = text::lowercased(ext);
    if (std::find(videoExtensions.begin(), videoExtensions.end(), ext) == videoExtensions.end()) return std::nullopt;

    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) return std::nullopt;  // a dangling link counts as taken too

    std::optional<HeldTemporary> temporary;
    try {
        temporary.emplace(HeldTemporary::file(to.parent_path(), "thumb", ".jpg"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<fs::path> result;
    for (const char* offset : offsets) {
        if (token.stop_requested()) break;
        // A second try writes over what the first left (-y keeps the file,
        // and with it the lock).
        try {
            FFmpegRunner::run(ffmpeg,
                              {"-nostdin", "-y", "-ss", offset, "-i", FFmpegRunner::inputArgument(from), "-frames:v",
                               "1", "-vf", "scale=320:-2", "-q:v", "5", temporary->path().string()},
                              timeoutSeconds, token);
        } catch (const std::exception&) {
            continue;
        }
        if (!isValidThumbnail(temporary->path())) continue;
        try {
            // The picture is a side file of the media beside it: whoever
            // keeps a record of the media's publication hears of it too (a
            // picture that cannot be recorded is left out).
            if (from.parent_path() == to.parent_path())
                witnessPublication({{from, from.filename().string()}, {temporary->path(), to.filename().string()}},
                                   to.parent_path());
            MediaEditor::moveNoReplace(temporary->path(), to);
            result = to;
        } catch (const std::exception&) {
        }
        break;
    }
    return result;
}

}  // namespace tavro::MediaThumbnail
