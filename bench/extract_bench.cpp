// The page extractor's cost over the bare tool, on a page served by a local
// nginx:
//  - our probe (private folder, command line, bounded run, dump reading)
//    against a bare `yt-dlp -J` of the same page: the overhead in ms;
//  - the byte rate our limited download achieves against
//    `yt-dlp --limit-rate` with the same limit: each as a share of the
//    requested rate, and their ratio.
// Counters print the figures; nothing here fails on a threshold.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/extract/yt_dlp_extractor.h"
#include "core/http/bandwidth_limiter.h"
#include "core/media/child_process_runner.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRate = 100'000;
const fs::path kYtDlp = "/usr/bin/yt-dlp";

pid_t spawnQuiet(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A page with a 2 s and a 6 s clip, served by nginx until the program ends.
struct Site {
    tavro::testkit::TempFolder folder{"tavro-extract-bench"};
    fs::path root = folder.path();
    tavro::testkit::NginxServer server{{.root = root, .mediaTypes = true, .accessLog = false}};

    Site() {
        for (auto [name, seconds, rate] : {std::tuple{"clip.mp4", "2", "200k"}, std::tuple{"big.mp4", "6", "500k"}}) {
            if (waitFor(spawnQuiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                                    "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-b:v", rate, "-pix_fmt",
                                    "yuv420p", (root / name).string()})) != 0)
                throw std::runtime_error("ffmpeg failed");
        }
        for (auto name : {"clip", "big"})
            std::ofstream(root / (std::string(name) + ".html"))
                << "<html><head><title>Bench</title></head><body><video><source src=\"" << name
                << ".mp4\" type=\"video/mp4\"></video></body></html>";
    }
    std::string url(const std::string& name) const { return server.url("/" + name); }
};

Site& site() {
    static Site instance;
    return instance;
}

tavro::YtDlpExtractor makeExtractor() {
    tavro::YtDlpExtractorOptions options;
    options.workBase = site().root / "work";
    return tavro::YtDlpExtractor(
        tavro::YtDlpHelpers{kYtDlp, fs::path("/usr/bin/ffmpeg"), std::nullopt, std::nullopt}, {}, options);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ProbeAgainstBareTool(benchmark::State& state) {
    auto extractor = makeExtractor();
    const auto page = *tavro::Url::parse(site().url("clip.html"));
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(extractor.probeMedia(page, {}, {}));
        ours += secondsSince(start);
        start = Clock::now();
        if (waitFor(spawnQuiet({kYtDlp.string(), "-J", site().url("clip.html")})) != 0)
            state.SkipWithError("yt-dlp -J failed");
        peer += secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / n;
    state.counters["yt_dlp_ms"] = 1000 * peer / n;
    state.counters["overhead_ms"] = 1000 * (ours - peer) / n;
    state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_ProbeAgainstBareTool)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RateLimitAgainstBareTool(benchmark::State& state) {
    auto extractor = makeExtractor();
    const double size = static_cast<double>(fs::file_size(site().root / "big.mp4"));
    double ourShare = 0;
    double peerShare = 0;
    for (auto _ : state) {
        const auto out = site().root / "out";
        fs::remove_all(out);
        tavro::PageDownloadRequest request{*tavro::Url::parse(site().url("big.html")), {}, out, "page",
                                           std::nullopt, std::nullopt, std::nullopt, kRate};
        // Both sides are timed whole, the tool's start-up included.
        auto start = Clock::now();
        extractor.download(request, {}, {});
        ourShare += (size / secondsSince(start)) / kRate;

        fs::remove_all(out);
        fs::create_directories(out);
        start = Clock::now();
        if (waitFor(spawnQuiet({kYtDlp.string(), "--limit-rate", tavro::BandwidthLimiter::ytDlpLimitArgument(kRate),
                                "-o", (out / "peer.%(ext)s").string(), site().url("big.html")})) != 0)
            state.SkipWithError("yt-dlp --limit-rate failed");
        peerShare += (size / secondsSince(start)) / kRate;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_rate_share"] = ourShare / n;
    state.counters["yt_dlp_rate_share"] = peerShare / n;
    state.counters["ratio"] = ourShare / peerShare;
}
BENCHMARK(BM_RateLimitAgainstBareTool)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
