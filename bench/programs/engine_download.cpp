// One download by the engine, as the application runs it: Engine::downloadMedia
// with the system HTTP client, ffmpeg for joining and thumbnails, and
// publication into the output folder. The engine benchmark starts it exactly
// the way it starts curl, ffmpeg or yt-dlp on the same server, so start-up,
// fetching, joining and peak memory count alike on both sides.
//
// Usage: engine_download progressive|hls URL OUTPUT-FOLDER SCRATCH-ROOT
// Prints "<fetch seconds> <rest seconds> <published file>": how long the
// fetch took, how long the join, thumbnail and publication after it, and
// the file it published.

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/runtime/sleeper.h"
#include "core/util/crypto.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
    std::fprintf(stderr, "usage: engine_download progressive|hls URL OUTPUT-FOLDER SCRATCH-ROOT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return usage();
    const std::string_view kind = argv[1];
    if (kind != "progressive" && kind != "hls") return usage();
    try {
        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(
            tavro::HTTPSessionConfiguration{},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        services.remuxer = std::make_shared<tavro::FFmpegRemuxer>("/usr/bin/ffmpeg");
        services.scratchRoot = argv[4];
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
        const tavro::Engine engine(std::move(services));

        tavro::CaptureJob job;
        job.jobId = "bench-" + tavro::makeUuid();
        job.kind = kind == "hls" ? tavro::MediaKind::hls : tavro::MediaKind::progressive;
        job.pageTitle = "bench";
        job.source.url = argv[2];
        job.selection = tavro::Selection{};

        const auto start = Clock::now();
        auto fetched = start;
        const tavro::ProducedDownload made =
            engine.downloadMedia(job, argv[3], std::nullopt, [&](const tavro::ProgressUpdate& update) {
                // The last report of the fetch: every segment, or every byte.
                const bool segmentsDone = update.segmentsTotal > 1 && update.segmentsDone == update.segmentsTotal;
                const bool bytesDone = update.totalBytes > 0 && update.bytes == update.totalBytes;
                if (segmentsDone || bytesDone) fetched = Clock::now();
            });
        const auto end = Clock::now();
        std::printf("%.3f %.3f %s\n", std::chrono::duration<double>(fetched - start).count(),
                    std::chrono::duration<double>(end - fetched).count(), made.media.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine download failed: %s\n", error.what());
        return 1;
    }
}
