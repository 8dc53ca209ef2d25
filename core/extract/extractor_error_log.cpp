/*
 * Keeps the tail of a run's error lines in one mutex-guarded string, so lines can be added and the
 * text copied out from different threads.
 */
#include "core/extract/extractor_error_log.h"

namespace tavro {

ExtractorErrorLog::ExtractorErrorLog(std::size_t maximumBytes) : maximumBytes_(maximumBytes) {}

void ExtractorErrorLog::appendLine(std::string_view line) {
    std::lock_guard lock(mutex_);
    text_.append(line);
    text_.push_back('\n');
    // Trimming ignores line boundaries, so the first kept line may be partial.
    if (text_.size() > maximumBytes_) {
        std::size_t cut = text_.size() - maximumBytes_;
        // Never start the kept text inside a UTF-8 sequence.
        while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) ++cut;
        text_.erase(0, cut);
    }
}

std::string ExtractorErrorLog::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace tavro
