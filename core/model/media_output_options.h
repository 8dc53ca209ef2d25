#pragma once
// What a job's output choice means: whether it fits the job's media kind, the
// extractor arguments it becomes, and the warning shown when the requested
// subtitle sidecar did not arrive.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/media_kind.h"
#include "core/model/media_output.h"

namespace tavro {

namespace MediaOutputLimits {
inline constexpr std::size_t maxSubtitleLanguageBytes = 35;
}  // namespace MediaOutputLimits

namespace MediaOutputMessages {
inline constexpr std::string_view fileKind = "Output choices apply to media, not arbitrary files.";
inline constexpr std::string_view watchPageSubtitles = "Choose a subtitle language and SRT or VTT for a watch page.";
}  // namespace MediaOutputMessages

// A language tag the extractor can be given: two or three letters, then
// hyphenated subtags of 2 to 8 letters or digits ("en", "en-US", "zh-Hant").
bool isSubtitleLanguageTag(std::string_view language);

// Throws EngineError unsupported when the choice does not fit the kind: no
// choice at all for plain files, and subtitles only as a complete language and
// format for sources the page extractor resolves.
void validate(const MediaOutput& output, MediaKind kind);

// The extractor arguments of the choice, in order; empty for the default
// output. The subtitle group is left out unless the language is a well-formed
// tag, and the language travels inside one "--sub-langs=" argument so it can
// never be read as an option of its own.
std::vector<std::string> arguments(const MediaOutput& output);

// The expected sidecar of a finished media file: "clip.mp4" with language
// "en" and SRT is "clip.en.srt" beside it. Absent without language and format.
std::optional<std::filesystem::path> subtitleSidecarPath(const MediaOutput& output,
                                                         const std::filesystem::path& mediaFile);

// The warning to show when the requested sidecar is missing, empty or not a
// regular file; absent when nothing was requested or the sidecar is there.
std::optional<std::string> subtitleWarning(const MediaOutput& output, const std::filesystem::path& mediaFile);

}  // namespace tavro
