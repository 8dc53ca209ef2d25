// Downloads one HLS playlist or DASH manifest into one MP4 as the engine's
// segmented path does (the path of Engine::downloadMedia without the
// thumbnail it adds): the playlist or manifest fetched and planned, the
// pieces fetched 6 at a time, each track kept as one file in the work
// folder, and joined and remuxed by ffmpeg in the same pass (or, for two
// tracks with initialization sections, remuxed once from those files), the
// result published as
// OUTPUT-FOLDER/BASE-NAME.mp4 and the work folder removed.
// Prints the path of the file written. The benchmarks start it exactly the
// way they start `ffmpeg -i URL -c copy` on the same playlist or manifest.
//
// Usage: fetch_stream hls|dash URL WORK-FOLDER OUTPUT-FOLDER BASE-NAME

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/dash_download.h"
#include "core/engine/engine.h"
#include "core/engine/hls_download.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/runtime/sleeper.h"
#include "bench/programs/own_peak.h"

int main(int argc, char** argv) {
    const std::string_view kind = argc == 6 ? argv[1] : "";
    if (kind != "hls" && kind != "dash") {
        std::fprintf(stderr, "usage: fetch_stream hls|dash URL WORK-FOLDER OUTPUT-FOLDER BASE-NAME\n");
        return 2;
    }
    try {
        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(
            tavro::HTTPSessionConfiguration{},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        services.remuxer = std::make_shared<tavro::FFmpegRemuxer>("/usr/bin/ffmpeg");
        services.scratchRoot = std::filesystem::path(argv[3]).parent_path();
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
        const tavro::Engine engine(std::move(services));

        tavro::CaptureJob job;
        job.kind = kind == "hls" ? tavro::MediaKind::hls : tavro::MediaKind::dash;
        job.pageTitle = argv[5];
        job.source.url = argv[2];
        job.selection = tavro::Selection{};
        const std::filesystem::path work = argv[3];
        std::filesystem::create_directories(work);
        const std::filesystem::path written =
            kind == "hls" ? tavro::downloadHLS(engine, job, *job.selection, work, argv[4], {}, *engine.limiter(), {})
                          : tavro::downloadDASH(engine, job, work, argv[4], {}, *engine.limiter(), {});
        // As the engine's entries do once the file is in place.
        engine.removeCompletedScratch(work, job);
        std::printf("%s\n", written.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fetch_stream: %s\n", error.what());
        return 1;
    }
}
