#pragma once
// Splitting a local media file into one file per chapter, in a folder of
// their own. All or nothing: after a failure or cancellation the chapter
// files already written are removed, and so is a folder the split created.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/media/media_chapter.h"
#include "core/media/trim_range.h"

namespace tavro {

struct ChapterSplitResult {
    std::filesystem::path outputDirectory;
    std::vector<std::filesystem::path> files;  // one per chapter, in chapter order

    bool operator==(const ChapterSplitResult&) const = default;
};

namespace MediaEditor {

// `chapters` absent: read with ffprobe (required then). `outputDirectory`
// absent: a new "<stem> - Chapters" folder beside the source.
ChapterSplitResult splitByChapters(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                   const std::optional<std::filesystem::path>& outputDirectory,
                                   const std::optional<std::vector<MediaChapter>>& chapters, TrimAccuracy accuracy,
                                   const std::optional<std::filesystem::path>& ffprobe, std::stop_token token = {});

}  // namespace MediaEditor

}  // namespace tavro
