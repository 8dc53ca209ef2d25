#pragma once
// Media for the DASH tests, made by ffmpeg at test time: a four-second
// source with video and audio, its dash-muxer outputs in three addressing
// layouts, and two single-track mp4 files with a global segment index served
// by a manifest written from a fixture.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavro::testkit {

struct DashMp4Box {
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

// The first top-level box of `type` in an mp4 file.
std::optional<DashMp4Box> dashTopLevelBox(const std::filesystem::path& file, const std::string& type);

// Fills `root` with:
//   timeline/, duration/, list/   each with manifest.mpd and its segments
//   indexed/video.mp4, indexed/audio.mp4 and indexed/manifest.mpd
//   indexed/expired.mpd           the same manifest with its media under /expired/
// Throws std::runtime_error when a tool fails.
void makeDashMedia(const std::filesystem::path& root);

// `text` with every "{name}" replaced by `value`.
std::string fillDashPlaceholder(std::string text, const std::string& name, const std::string& value);

}  // namespace tavro::testkit
