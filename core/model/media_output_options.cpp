/*
 * Checks an output choice against the kind of source, turns it into extractor arguments, and
 * afterwards looks for the subtitle file it should have produced. Checking and argument building
 * are separate calls: validate() throws on a poor fit, while arguments() silently leaves out an
 * incomplete subtitle group. The warning relies on the same sidecar path rule that callers can ask
 * for directly.
 */
#include "core/model/media_output_options.h"

#include <sys/stat.h>

#include "core/model/engine_error.h"
#include "core/util/regex.h"

namespace tavro {
namespace {

// Matched against the whole text: an anchored search would also accept a
// language followed by a final line break.
const Regex& languagePattern() {
    // Built on the first call and shared afterwards. "en-US" matches; "e" and "en-" do not, since
    // each hyphen needs at least two characters after it.
    static const Regex pattern("[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*");
    return pattern;
}

std::string_view audioFormatArgument(MediaOutput::Audio audio) {
    switch (audio) {
    case MediaOutput::Audio::original:
        return "best";
    case MediaOutput::Audio::mp3:
        return "mp3";
    case MediaOutput::Audio::m4a:
        return "m4a";
    }
    return "best";
}

}  // namespace

bool isSubtitleLanguageTag(std::string_view language) { return languagePattern().matchesWhole(language); }

void validate(const MediaOutput& output, MediaKind kind) {
    const bool anyChoice =
        output.audio || output.subtitleLanguage || output.subtitleFormat || output.automaticSubtitles;
    // Even an explicit original audio choice or the automatic flag alone counts as a choice for a
    // plain file.
    if (kind == MediaKind::file && anyChoice) {
        throw EngineError::unsupported(std::string(MediaOutputMessages::fileKind));
    }
    // From here on only subtitles matter; an audio choice by itself suits every media kind.
    if (!output.subtitleLanguage && !output.subtitleFormat && !output.automaticSubtitles) return;
    // One subtitle field is enough to require the whole group: the automatic flag without a
    // language and a format falls through to the refusal.
    if (output.subtitleLanguage && usesPageExtractor(kind) && output.subtitleFormat &&
        isSubtitleLanguageTag(*output.subtitleLanguage) &&
        output.subtitleLanguage->size() <= MediaOutputLimits::maxSubtitleLanguageBytes) {
        return;
    }
    throw EngineError::unsupported(std::string(MediaOutputMessages::watchPageSubtitles));
}

std::vector<std::string> arguments(const MediaOutput& output) {
    std::vector<std::string> args;
    if (output.audio) {
        // Prefers an audio-only format and falls back to the best combined one, from which the
        // audio is then extracted.
        args.insert(args.end(), {"-f", "bestaudio/best", "--extract-audio", "--audio-format",
                                 std::string(audioFormatArgument(*output.audio)), "--audio-quality", "0"});
    }
    if (output.subtitleLanguage && output.subtitleFormat && isSubtitleLanguageTag(*output.subtitleLanguage)) {
        // The automatic choice is spelled out either way instead of being left to the extractor's
        // default. Whatever format arrives is converted to the requested one, which is the
        // extension the sidecar path expects.
        args.insert(args.end(), {"--write-subs", output.automaticSubtitles ? "--write-auto-subs" : "--no-write-auto-subs",
                                 "--sub-langs=" + *output.subtitleLanguage, "--sub-format", "vtt/srt/best",
                                 "--convert-subs", std::string(rawValue(*output.subtitleFormat))});
    }
    return args;
}

std::optional<std::filesystem::path> subtitleSidecarPath(const MediaOutput& output,
                                                         const std::filesystem::path& mediaFile) {
    if (!output.subtitleLanguage || !output.subtitleFormat) return std::nullopt;
    std::filesystem::path sidecar = mediaFile;
    // Removes only the last extension: "talk.part1.mp4" becomes "talk.part1", then
    // "talk.part1.en.vtt".
    sidecar.replace_extension();
    sidecar += "." + *output.subtitleLanguage + "." + std::string(rawValue(*output.subtitleFormat));
    return sidecar;
}

std::optional<std::string> subtitleWarning(const MediaOutput& output, const std::filesystem::path& mediaFile) {
    const auto sidecar = subtitleSidecarPath(output, mediaFile);
    if (!sidecar) return std::nullopt;
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the sidecar's place counts as missing,
    // even when it points to a good file.
    if (::lstat(sidecar->c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) return std::nullopt;
    return "Subtitles unavailable for " + *output.subtitleLanguage +
           ". Your media is saved and playable. Retry subtitles or choose another language in Review.";
}

}  // namespace tavro
