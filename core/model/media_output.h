#pragma once
// A job's output choice: an audio export and a subtitle sidecar. Nothing is
// validated here; checking the choice against a media kind is a separate step.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/raw_value.h"

namespace tavro {

struct MediaOutput {
    enum class Audio { original, mp3, m4a };
    enum class Subtitle { srt, vtt };

    std::optional<Audio> audio;                  // absent keeps the media as it is
    std::optional<std::string> subtitleLanguage; // passed to the extractor as typed
    std::optional<Subtitle> subtitleFormat;
    bool automaticSubtitles = false;

    // No audio export, no subtitles: what a job without an output stands for.
    bool isDefault() const;

    bool operator==(const MediaOutput&) const = default;
};

std::string_view rawValue(MediaOutput::Audio audio);
template <>
std::optional<MediaOutput::Audio> fromRawValue<MediaOutput::Audio>(std::string_view raw);

std::string_view rawValue(MediaOutput::Subtitle subtitle);
template <>
std::optional<MediaOutput::Subtitle> fromRawValue<MediaOutput::Subtitle>(std::string_view raw);

// "automaticSubtitles" is always written and reads as false when missing.
void to_json(nlohmann::json& j, const MediaOutput& output);
void from_json(const nlohmann::json& j, MediaOutput& output);

}  // namespace tavro
