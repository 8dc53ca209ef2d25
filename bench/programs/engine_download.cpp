// One download by the engine, as the application runs it: Engine::downloadMedia
// with the system HTTP client, ffmpeg for joining and thumbnails, and
// publication into the output folder. The engine benchmark starts it exactly
// the way it starts curl, ffmpeg or yt-dlp on the same server, so start-up,
// fetching, joining and peak memory count alike on both sides.
//
// Usage: engine_download progressive|hls URL OUTPUT-FOLDER SCRATCH-ROOT
// Prints "<fetch seconds> <rest seconds> <peak resident MiB> <peak private
// MiB> <published file>": how long the fetch took, how long the join,
// thumbnail and publication after it, this process's own peak memory
// (apart from the tools it runs): resident, and private (anonymous memory,
// sampled at every progress report), and the file it published.

#include <sys/resource.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <fstream>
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
#include "bench/programs/own_peak.h"

namespace {

using Clock = std::chrono::steady_clock;

double privateMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024.0;
    }
    return 0;
}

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
        double privatePeak = privateMiB();
        const tavro::ProducedDownload made =
            engine.downloadMedia(job, argv[3], std::nullopt, [&](const tavro::ProgressUpdate& update) {
                privatePeak = std::max(privatePeak, privateMiB());
                // The last report of the fetch: every segment, or every byte.
                const bool segmentsDone = update.segmentsTotal > 1 && update.segmentsDone == update.segmentsTotal;
                const bool bytesDone = update.totalBytes > 0 && update.bytes == update.totalBytes;
                if (segmentsDone || bytesDone) fetched = Clock::now();
            });
        const auto end = Clock::now();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%.3f %.3f %.1f %.1f %s\n", std::chrono::duration<double>(fetched - start).count(),
                    std::chrono::duration<double>(end - fetched).count(), static_cast<double>(usage.ru_maxrss) / 1024.0,
                    std::max(privatePeak, privateMiB()), made.media.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine download failed: %s\n", error.what());
        return 1;
    }
}
