// One HLS download by an engine built as the application builds it (system
// client without a proxy, the real ffmpeg), in a process of its own, so a
// test can end it without warning (SIGKILL) at any moment, as a crash or a
// forced quit would. A fresh program rather than a fork of the test: a fork
// of a process with threads may inherit a lock that no thread will release.
//
// Usage: tavro-test-engine-download URL JOB-ID OUTPUT-FOLDER SCRATCH-ROOT
// Exits 0 when the download finished, 1 when it failed (with the error on
// standard error), 2 on wrong usage.

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/runtime/sleeper.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tavro-test-engine-download URL JOB-ID OUTPUT-FOLDER SCRATCH-ROOT\n");
        return 2;
    }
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
        job.jobId = argv[2];
        job.kind = tavro::MediaKind::hls;
        job.pageTitle = "Clip";
        job.source.url = argv[1];
        job.selection = tavro::Selection{};
        engine.downloadMedia(job, argv[3], std::nullopt, {});
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the download failed: %s\n", error.what());
        return 1;
    }
}
