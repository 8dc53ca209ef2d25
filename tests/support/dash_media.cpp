/*
 * Generates the DASH test media with ffmpeg. One short source is encoded once and then repackaged
 * by stream copy, so all layouts carry the same audio and video. Three layouts come straight from
 * ffmpeg's DASH muxer; the fourth is a manifest template whose byte ranges are measured in the
 * files just made. A failing tool throws and stops the sequence. The root folder must exist
 * beforehand, since the source is written there first.
 */
#include "tests/support/dash_media.h"

#include <stdexcept>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/tool_run.h"

namespace tavro::testkit {
namespace {

void run(const std::vector<std::string>& argv) {
    const ToolResult result = runTool(argv);
    if (result.exitStatus != 0) throw std::runtime_error(argv.at(0) + " failed: " + result.err);
}

std::string rangeText(std::int64_t first, std::int64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::string fillDashPlaceholder(std::string text, const std::string& name, const std::string& value) {
    const std::string marker = "{" + name + "}";
    // The search resumes after the inserted value, so a value that contains the marker itself is
    // not expanded again and cannot loop.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
    }
    return text;
}

std::optional<DashMp4Box> dashTopLevelBox(const std::filesystem::path& file, const std::string& type) {
    const std::string bytes = readFile(file);
    std::int64_t offset = 0;
    while (offset + 8 <= static_cast<std::int64_t>(bytes.size())) {
        std::uint64_t size = 0;
        // The size is big-endian and includes the 8-byte header: bytes 00 00 00 1C give 28, so the
        // next box starts 28 bytes further on.
        for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[offset + i]);
        if (size < 8) return std::nullopt;  // no size-0 or 64-bit boxes in what ffmpeg writes here
        if (bytes.compare(static_cast<std::size_t>(offset + 4), 4, type) == 0) {
            return DashMp4Box{offset, static_cast<std::int64_t>(size)};
        }
        offset += static_cast<std::int64_t>(size);
    }
    return std::nullopt;
}

void makeDashMedia(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const std::string source = (root / "source.mp4").string();
    // At 25 frames a second, a fixed keyframe interval of 25 with scene-cut detection off puts a
    // keyframe at each full second. The copies below can only cut at keyframes, so their
    // one-second segments depend on this.
    run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-c:a",
         "aac", "-b:a", "64k", "-shortest", source});
    struct Layout {
        const char* folder;
        const char* useTemplate;
        const char* useTimeline;
    };
    for (const Layout& layout : {Layout{"timeline", "1", "1"}, Layout{"duration", "1", "0"}, Layout{"list", "0", "0"}}) {
        fs::create_directories(root / layout.folder);
        run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", source, "-map", "0", "-c", "copy", "-f",
             "dash", "-use_template", layout.useTemplate, "-use_timeline", layout.useTimeline, "-seg_duration", "1",
             (root / layout.folder / "manifest.mpd").string()});
    }

    fs::create_directories(root / "indexed");
    std::string manifest = readFile(fs::path(TAVRO_FIXTURES_DIR) / "dash" / "segment_base.mpd");
    for (const auto& [track, map] : {std::pair<std::string, std::string>{"video", "0:v"}, {"audio", "0:a"}}) {
        const fs::path file = root / "indexed" / (track + ".mp4");
        // global_sidx writes one index for the whole file at its start, so a single byte range can
        // describe it.
        run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", source, "-map", map, "-c", "copy",
             "-movflags", "+dash+global_sidx", file.string()});
        const std::optional<DashMp4Box> sidx = dashTopLevelBox(file, "sidx");
        if (!sidx) throw std::runtime_error("no sidx in " + file.string());
        // Both ends of a range are inclusive. With the index at offset 800 and 92 bytes long, the
        // init range is 0-799 and the index range 800-891.
        manifest = fillDashPlaceholder(manifest, track + "_init", rangeText(0, sidx->offset - 1));
        manifest = fillDashPlaceholder(manifest, track + "_index", rangeText(sidx->offset, sidx->offset + sidx->size - 1));
    }
    // The folder marker is filled last and only in the written text, so "manifest" keeps it for
    // the second variant.
    writeFile(root / "indexed" / "manifest.mpd", fillDashPlaceholder(manifest, "folder", ""));
    // The same manifest with its media under a location that refuses access.
    writeFile(root / "indexed" / "expired.mpd", fillDashPlaceholder(manifest, "folder", "/expired/"));
}

}  // namespace tavro::testkit
