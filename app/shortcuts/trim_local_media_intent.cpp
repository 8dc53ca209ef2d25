/*
 * Cuts one time range out of a media file. The range is validated before the paths part, so a bad
 * one fails before a copy is written. A file with a location is trimmed directly, with no output
 * folder given; one without goes through a temporary copy, and its clip into the default output
 * folder.
 */
#include "app/shortcuts/trim_local_media_intent.h"

#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/trim_range.h"
#include "core/model/engine_error.h"
#include "core/util/cancellation.h"

namespace tavro {
namespace fs = std::filesystem;

fs::path TrimLocalMediaIntent::perform(const ShortcutTools& tools, std::stop_token token) const {
    // Only ffmpeg is required; ffprobe is handed on as an optional, present or not.
    if (!tools.ffmpeg) throw TavroShortcutError::message(ShortcutSentences::noFfmpeg);
    const FFmpegRemuxer remuxer(*tools.ffmpeg);
    const TrimRange range{startSeconds, endSeconds};
    try {
        range.validate();
    } catch (const std::exception& error) {
        throw TavroShortcutError::message(ShortcutErrorText::of(error));
    }
    const TrimAccuracy accuracy = frameAccurate ? TrimAccuracy::frameAccurate : TrimAccuracy::fastKeyframeCopy;

    if (file.location) {
        try {
            return remuxer.trimMedia(*file.location, std::nullopt, range, accuracy, tools.ffprobe, token);
        } catch (const std::exception& error) {
            throw TavroShortcutError::message(ShortcutErrorText::of(error));
        }
    }
    // Outside the try, so a failed copy is not reworded, and alive until trimMedia returns.
    const ShortcutFileCopy copy(file, tools.temporaryRoot, ShortcutFileCopying::trimPrefix);
    try {
        return remuxer.trimMedia(copy.file(), tools.defaultOutput, range, accuracy, tools.ffprobe, token);
    } catch (const std::exception& error) {
        throw TavroShortcutError::message(ShortcutErrorText::of(error));
    }
}

}  // namespace tavro
