// Downloads one HLS media playlist into one file as a download of the
// application does: the playlist fetched and planned, its pieces fetched by
// the segment store 6 at a time into a work folder and joined by bytes as
// they arrive, remuxed by the media tool with ffmpeg into
// OUTPUT-FOLDER/BASE-NAME.mp4, the work folder removed.
// Prints the path of the file written. The benchmarks start it exactly the
// way they start `ffmpeg -i URL -c copy` on the same playlist.
//
// Usage: fetch_hls PLAYLIST-URL WORK-FOLDER OUTPUT-FOLDER BASE-NAME

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/fetch/segment_store.h"
#include "core/hls/hls_parser.h"
#include "core/hls/segment_planner.h"
#include "core/http/bandwidth_limiter.h"
#include "core/http/http_retry.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/ordered_track_join.h"
#include "core/model/segment_plan.h"
#include "core/runtime/sleeper.h"

namespace {

// The segment store's concurrency in a download.
constexpr int pieceConnections = 6;
// A playlist is read into memory under this cap.
constexpr std::int64_t playlistMaximumBytes = 64 * 1024 * 1024;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fetch_hls PLAYLIST-URL WORK-FOLDER OUTPUT-FOLDER BASE-NAME\n");
        return 2;
    }
    try {
        tavro::SystemHTTPClient client(tavro::HTTPSessionConfiguration{},
                                       [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        tavro::TaskSleeper sleeper;
        tavro::BandwidthLimiter limiter{std::nullopt};
        const auto url = tavro::Url::parse(argv[1]);
        if (!url) throw std::runtime_error("invalid playlist URL");
        tavro::Source source;
        source.url = argv[1];

        const tavro::HTTPResponse answer = tavro::HTTPRetry::data(tavro::HTTPRequest{.url = *url}, client, sleeper, 3,
                                                                  playlistMaximumBytes);
        if (answer.status != 200) throw std::runtime_error("playlist answered HTTP " + std::to_string(answer.status));
        const tavro::HlsPlaylist playlist = tavro::HlsParser::parse(answer.data, *url);
        const auto* media = std::get_if<tavro::HlsMedia>(&playlist);
        if (!media) throw std::runtime_error("not a media playlist");
        const tavro::SegmentPlan plan =
            tavro::SegmentPlanner::planHLS(std::nullopt, *media, std::nullopt, tavro::Selection{}, *url);

        const std::filesystem::path work = argv[2];
        // As the engine does: a transport stream track is joined by bytes
        // while its pieces arrive, and ffmpeg takes the joined file.
        const tavro::FFmpegRemuxer remuxer("/usr/bin/ffmpeg");
        std::optional<tavro::OrderedTrackJoin> join;
        if (plan.initSegments.empty() && plan.audio.empty()) join.emplace(plan.video.size(), work / "v_joined.ts");
        const auto files = tavro::SegmentStore({client, sleeper, limiter, 3}, work, pieceConnections)
                               .fetchReportingPieces(plan.allMedia(), source, {},
                                                     [&](std::size_t index, const std::filesystem::path& file) {
                                                         if (join) join->pieceReady(index, file);
                                                     });
        const auto joined = join ? join->finish({}) : std::nullopt;
        const std::filesystem::path written =
            joined ? remuxer.muxTracks({*joined}, {}, argv[3], argv[4], {})
                   : remuxer.remux(plan, files, argv[3], argv[4], {});
        std::filesystem::remove_all(work);
        std::printf("%s\n", written.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fetch_hls: %s\n", error.what());
        return 1;
    }
}
