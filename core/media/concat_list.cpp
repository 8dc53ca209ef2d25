/*
 * Turns a list of media files into the text of an ffmpeg concat list and stores it in a held
 * temporary. The text is built and checked in full before the folder or the file is created, so a
 * refused path leaves nothing on disk. The caller must keep the returned object for as long as
 * ffmpeg reads the list.
 */
#include "core/media/concat_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/model/engine_error.h"

namespace tavro::ConcatList {

namespace {

bool holdsControlCharacter(const std::string& path) {
    // Read as unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and pass
    // for control characters.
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
        // ffmpeg resolves relative entries against the list's own folder, not the working
        // directory, so each path is made absolute.
        const std::string path = std::filesystem::absolute(files[i]).lexically_normal().string();
        if (holdsControlCharacter(path)) {
            throw EngineError::remux("A downloaded piece has a file name that cannot be joined.");
        }
        if (i > 0) text += '\n';
        text += "file '";
        for (char c : path) {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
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

HeldTemporary write(const std::vector<std::filesystem::path>& files, const std::filesystem::path& work) {
    const std::string text = content(files);
    std::filesystem::create_directories(work);
    // Written whole before ffmpeg starts, so it never reads half a list.
    std::optional<HeldTemporary> list;
    try {
        list.emplace(HeldTemporary::file(work, "list", ".txt", 0600));
    } catch (const std::system_error& error) {
        fail(work, error.code().value());
    }
    std::size_t written = 0;
    // A write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (written < text.size()) {
        const ssize_t n = ::write(list->descriptor(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(list->path(), errno);
        }
        written += static_cast<std::size_t>(n);
    }
    return std::move(*list);
}

}  // namespace tavro::ConcatList
