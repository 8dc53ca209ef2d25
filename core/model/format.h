#pragma once
// What a probe finds a source offers: its formats and subtitle tracks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/media_kind.h"

namespace tavro {

struct Format {
    // Chosen by whoever produced the format; only ever compared for equality.
    std::string id;
    MediaKind kind = MediaKind::progressive;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> bandwidth;
    std::optional<std::string> videoCodec;
    std::optional<std::string> audioCodec;
    // Required in JSON; initialised here only so no record holds an
    // indeterminate value.
    bool hasAudio = false;
    bool hasVideo = false;
    std::optional<std::string> language;

    bool operator==(const Format&) const = default;
};

struct SubtitleTrack {
    std::string code;                 // language code
    std::optional<std::string> name;  // display name
    bool automatic = false;           // automatically generated captions

    bool operator==(const SubtitleTrack&) const = default;
};

struct ProbeResult {
    std::vector<Format> formats;
    std::vector<SubtitleTrack> subtitles;

    bool operator==(const ProbeResult&) const = default;
};

void to_json(nlohmann::json& j, const Format& format);
void from_json(const nlohmann::json& j, Format& format);
void to_json(nlohmann::json& j, const SubtitleTrack& track);
void from_json(const nlohmann::json& j, SubtitleTrack& track);
void to_json(nlohmann::json& j, const ProbeResult& result);
void from_json(const nlohmann::json& j, ProbeResult& result);

}  // namespace tavro

template <>
struct std::hash<tavro::SubtitleTrack> {
    std::size_t operator()(const tavro::SubtitleTrack& track) const noexcept;
};
