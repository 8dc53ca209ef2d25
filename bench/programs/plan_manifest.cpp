// Reads one HLS media playlist or DASH manifest from a local file and plans
// it for the best quality, as a download does with the text it fetched, then
// prints how many pieces the plan's main track has and its first and last
// URL. The benchmarks start it exactly the way they start ffprobe on the
// same file, so start-up, reading and peak memory count alike on both sides.
//
// Usage: plan_manifest hls|dash FILE BASE-URL
// BASE-URL stands for the address the text was fetched from.

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <string>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/dash/dash_manifest_reader.h"
#include "core/dash/dash_plan.h"
#include "core/hls/hls_parser.h"
#include "core/hls/segment_planner.h"
#include "core/model/segment_plan.h"
#include "bench/programs/own_peak.h"

namespace {

// The whole file in one buffer of its size, not cleared first: a text held
// once, as a body fetched into memory is.
struct FileText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view view() const { return {bytes.get(), size}; }
};

FileText readFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) throw std::runtime_error(std::string("cannot read ") + path);
    FileText text{std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(info.st_size)),
                  static_cast<std::size_t>(info.st_size)};
    std::size_t done = 0;
    while (done < text.size) {
        const ssize_t n = ::read(fd, text.bytes.get() + done, text.size - done);
        if (n <= 0) throw std::runtime_error(std::string("cannot read ") + path);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return text;
}

// The text is dropped once read, before the plan is made.
tavro::SegmentPlan plan(const std::string& kind, const char* file, const tavro::Url& base) {
    if (kind == "hls") {
        const tavro::HlsPlaylist playlist = tavro::HlsParser::parse(readFile(file).view(), base);
        const auto* media = std::get_if<tavro::HlsMedia>(&playlist);
        if (!media) throw std::runtime_error("not a media playlist");
        return tavro::SegmentPlanner::planHLS(std::nullopt, *media, std::nullopt, tavro::Selection{}, base);
    }
    if (kind == "dash") {
        const tavro::DashMPD mpd = tavro::DashParser::parse(readFile(file).view(), base);
        return tavro::DashParser::plan(mpd, tavro::Selection{}, base);
    }
    throw std::runtime_error("unknown kind " + kind);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: plan_manifest hls|dash FILE BASE-URL\n");
        return 2;
    }
    try {
        const std::optional<tavro::Url> base = tavro::Url::parse(argv[3]);
        if (!base) throw std::runtime_error("bad base URL");
        const tavro::SegmentPlan result = plan(argv[1], argv[2], *base);
        const auto& track = result.video.empty() ? result.audio : result.video;
        if (track.empty()) throw std::runtime_error("empty plan");
        std::printf("%zu %s %s\n", track.size(), track.front().url.str().c_str(), track.back().url.str().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "plan_manifest: %s\n", error.what());
        return 1;
    }
}
