// Runs the page extractor as the application does, over yt-dlp and ffmpeg
// from /usr/bin:
//   probe:    asks what the page offers; prints the probe result as JSON;
//   download: fetches the page's media into OUTPUT-FOLDER under the name
//             "page" at RATE bytes per second; prints the file's path.
// The benchmarks start it exactly the way they start the bare yt-dlp
// command on the same page.
//
// Usage: extract_page probe PAGE-URL WORK-FOLDER
//        extract_page download PAGE-URL WORK-FOLDER OUTPUT-FOLDER RATE

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/extract/yt_dlp_extractor.h"
#include "bench/programs/own_peak.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "probe" && argc == 4) || (mode == "download" && argc == 6))) {
        std::fprintf(stderr,
                     "usage: extract_page probe PAGE-URL WORK-FOLDER\n"
                     "       extract_page download PAGE-URL WORK-FOLDER OUTPUT-FOLDER RATE\n");
        return 2;
    }
    try {
        const auto page = tavro::Url::parse(argv[2]);
        if (!page) throw std::runtime_error("invalid page URL");
        tavro::YtDlpExtractorOptions options;
        options.workBase = argv[3];
        tavro::YtDlpExtractor extractor(
            tavro::YtDlpHelpers{"/usr/bin/yt-dlp", std::filesystem::path("/usr/bin/ffmpeg"), std::nullopt, std::nullopt},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); }, options);
        if (mode == "probe") {
            const tavro::ProbeResult result = extractor.probeMedia(*page, {}, {});
            std::printf("%s\n", nlohmann::json(result).dump().c_str());
            return 0;
        }
        tavro::PageDownloadRequest request{*page, {}, argv[4], "page", std::nullopt, std::nullopt, std::nullopt,
                                           std::stoll(argv[5])};
        const std::filesystem::path written = extractor.download(request, {}, {});
        std::printf("%s\n", written.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "extract_page: %s\n", error.what());
        return 1;
    }
}
