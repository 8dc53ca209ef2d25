// Downloads one plain file with the file downloader, as a download of the
// application does: the production HTTP client (no proxy), a real sleeper,
// no rate limit and 3 attempts per request. The benchmarks start it exactly
// the way they start curl and aria2c on the same server and file, so
// start-up and peak memory count alike on both sides.
//
// Usage: fetch_file URL DESTINATION CONNECTIONS

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "core/fetch/file_downloader.h"
#include "core/http/bandwidth_limiter.h"
#include "core/http/system_http_client.h"
#include "core/runtime/sleeper.h"
#include "bench/programs/own_peak.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fetch_file URL DESTINATION CONNECTIONS\n");
        return 2;
    }
    try {
        tavro::SystemHTTPClient client(tavro::HTTPSessionConfiguration{},
                                       [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        tavro::TaskSleeper sleeper;
        tavro::BandwidthLimiter limiter{std::nullopt};
        tavro::Source source;
        source.url = argv[1];
        tavro::FileDownloader({client, sleeper, limiter, 3})
            .download(source, argv[2], tavro::FileDownloadOptions{.connections = std::stoi(argv[3])}, {});
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fetch_file: %s\n", error.what());
        return 1;
    }
}
