#pragma once
// The HLS stream the races serve: one encoding (testsrc2 video, a sine tone)
// cut into one-second TS segments with ffmpeg, as a server holds it.

#include <filesystem>
#include <string>

#include "bench/process_race.h"

namespace tavro::bench {

// Encodes `seconds` of media into `whole` (MPEG-TS), then cuts it into
// `folder`/index.m3u8 and segments named by `segmentPattern` (e.g.
// "s%04d.ts"). `whole` is kept: callers compare against it or remove it.
inline void makeHlsSource(const std::filesystem::path& whole, const std::filesystem::path& folder, int seconds,
                          const std::string& segmentPattern, const std::filesystem::path& scratch) {
    runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                 "testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
                 "sine=duration=" + std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                 "-c:a", "aac", "-b:a", "64k", "-f", "mpegts", whole.string()},
                scratch);
    runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-i", whole.string(), "-c", "copy", "-f", "hls", "-hls_time",
                 "1", "-hls_list_size", "0", "-hls_segment_filename", (folder / segmentPattern).string(),
                 (folder / "index.m3u8").string()},
                scratch);
}

}  // namespace tavro::bench
