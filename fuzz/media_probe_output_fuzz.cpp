// ffprobe's output describes files that came from the internet: chapter
// titles, durations and stream flags are whatever the file says. Any text must
// either read as a summary and chapter list that keep their promises, or be
// refused with the inspection's own errors.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/chapter_naming.h"
#include "core/media/media_probe.h"
#include "core/model/engine_error.h"
#include "core/util/json_fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const MediaStreamSummary summary = MediaEditor::parseStreamSummary(text);
        if (!summary.hasVideo && !summary.hasAudio) std::abort();
        if (summary.durationSeconds && !(std::isfinite(*summary.durationSeconds) && *summary.durationSeconds > 0)) {
            std::abort();
        }
    } catch (const JsonDecodeError&) {
    } catch (const EngineError&) {
    }
    try {
        const auto chapters = MediaEditor::parseChapters(text);
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            const MediaChapter& chapter = chapters[i];
            if (chapter.id != static_cast<std::int64_t>(i) || chapter.title.empty()) std::abort();
            if (!(chapter.startSeconds >= 0) || !(chapter.endSeconds - chapter.startSeconds >= 0.1)) std::abort();
            const std::string safe = MediaEditor::sanitizeChapterTitle(chapter.title, i);
            if (safe.empty() || safe.find('/') != std::string::npos || safe.front() == '.' ||
                safe.size() > MediaEditor::ChapterNaming::longestTitleBytes) {
                std::abort();
            }
            for (unsigned char c : safe) {
                if (c < 0x20 || c == 0x7F) std::abort();
            }
        }
    } catch (const JsonDecodeError&) {
    } catch (const EngineError&) {
    }
    return 0;
}
