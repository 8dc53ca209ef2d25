/*
 * Splits a media file into one file per chapter, once both tools are known to be present. A file
 * with a location goes straight to the remuxer, which gets no output folder; one without is first
 * copied below the temporary root and split into a folder in the default output. A standard
 * exception from either split is rethrown as a TavroShortcutError with its text.
 */
#include "app/shortcuts/split_media_chapters_intent.h"

#include "app/shortcuts/tavro_shortcut_error.h"
#include "app/shortcuts/trim_local_media_intent.h"
#include "core/media/chapter_naming.h"
#include "core/media/ffmpeg_remuxer.h"

namespace tavro {
namespace fs = std::filesystem;

std::vector<fs::path> SplitMediaChaptersIntent::perform(const ShortcutTools& tools, std::stop_token token) const {
    if (!tools.ffmpeg) throw TavroShortcutError::message(ShortcutSentences::noFfmpeg);
    if (!tools.ffprobe) throw TavroShortcutError::message(ShortcutSentences::noFfprobe);
    const FFmpegRemuxer remuxer(*tools.ffmpeg);
    const TrimAccuracy accuracy = frameAccurate ? TrimAccuracy::frameAccurate : TrimAccuracy::fastKeyframeCopy;

    if (file.location) {
        try {
            return remuxer.splitByChapters(*file.location, std::nullopt, std::nullopt, accuracy, tools.ffprobe, token)
                .files;
        } catch (const std::exception& error) {
            throw TavroShortcutError::message(ShortcutErrorText::of(error));
        }
    }
    // Made outside the try, so a failed copy keeps its own exception type. It stays in scope until
    // the split has read it.
    const ShortcutFileCopy copy(file, tools.temporaryRoot, ShortcutFileCopying::chaptersPrefix);
    try {
        const fs::path folder = MediaEditor::uniqueDirectoryURL(
            tools.defaultOutput, MediaEditor::defaultChaptersDirectoryName(copy.file().stem().string()));
        try {
            return remuxer.splitByChapters(copy.file(), folder, std::nullopt, accuracy, tools.ffprobe, token).files;
        } catch (...) {
            // The folder was free before the split; one it made and left
            // empty would only be clutter in the download folder.
            std::error_code ignored;
            // remove() deletes a directory only when it is empty, so chapters already written
            // stay. The error code keeps a failed removal from replacing the split's own
            // exception, which the outer catch still has to turn into text.
            fs::remove(folder, ignored);
            throw;
        }
    } catch (const std::exception& error) {
        throw TavroShortcutError::message(ShortcutErrorText::of(error));
    }
}

}  // namespace tavro
