/*
 * Collects bytes in a mutex-guarded buffer, returns each completed line and holds back the
 * unfinished rest; flush() is for the end of the stream.
 */
#include "core/extract/extractor_line_buffer.h"

#include "core/util/text.h"

namespace tavro {

ExtractorLineBuffer::ExtractorLineBuffer(std::size_t maximumPendingBytes)
    : maximumPendingBytes_(maximumPendingBytes) {}

std::vector<std::string> ExtractorLineBuffer::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    buffer_.append(bytes);
    std::size_t start = 0;
    for (;;) {
        const auto feed = buffer_.find('\n', start);
        if (feed == std::string::npos) break;
        // Validity is checked on whole lines, so a character split between two calls is joined
        // first.
        std::string_view line(buffer_.data() + start, feed - start);
        if (text::isValidUtf8(line)) lines.emplace_back(line);
        start = feed + 1;
    }
    // Erased once, after the loop, because the views above point into the buffer: "ab\ncd" returns
    // "ab" and leaves "cd".
    buffer_.erase(0, start);
    if (buffer_.size() > maximumPendingBytes_) {
        std::size_t cut = buffer_.size() - maximumPendingBytes_;
        // Keep the tail decodable: never start inside a UTF-8 sequence.
        while (cut < buffer_.size() && (static_cast<unsigned char>(buffer_[cut]) & 0xC0) == 0x80) ++cut;
        buffer_.erase(0, cut);
    }
    return lines;
}

std::vector<std::string> ExtractorLineBuffer::flush() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    if (!buffer_.empty() && text::isValidUtf8(buffer_)) lines.push_back(buffer_);
    buffer_.clear();
    return lines;
}

}  // namespace tavro
