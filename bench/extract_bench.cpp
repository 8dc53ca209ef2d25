// The page extractor's cost over the bare tool, on a page served by a local
// nginx:
//  - probing a page: our program extract_page (private run folder, command
//    line, bounded run, dump reading and checking) against a bare
//    `yt-dlp -J` of the same page; each must find a format;
//  - a limited download of the page's 6-second clip at 100,000 bytes per
//    second: extract_page against `yt-dlp --limit-rate` with the same limit
//    and the same output name; each file's packets (framemd5) must be the
//    served clip's. Besides the time ratio, each side's rate is given as a
//    share of the limit.
// Both sides are programs started the same way, alternating over several
// pairs. No goal is named for either. Everything lives under TMPDIR and is
// removed at the end, also when the run is interrupted.

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/output_checks.h"
#include "bench/process_race.h"
#include "core/http/bandwidth_limiter.h"
#include "tests/support/nginx_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 5;
constexpr std::int64_t kRate = 100'000;

// A page with a 2 s and a 6 s clip, served by nginx until the program ends.
class Site {
public:
    Site() : scratch_("tavro-extract-bench") {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        scratch_.holdTemporaryFiles();
        fs::create_directories(root());
        fs::create_directories(work());
        fs::create_directories(out());
        for (auto [name, seconds, rate] : {std::tuple{"clip.mp4", "2", "200k"}, std::tuple{"big.mp4", "6", "500k"}}) {
            tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=320x240:rate=25", "-t", seconds, "-c:v", "libx264", "-preset",
                                       "ultrafast", "-b:v", rate, "-pix_fmt", "yuv420p", (root() / name).string()},
                                      scratch_.path());
        }
        for (auto name : {"clip", "big"}) {
            std::ofstream(root() / (std::string(name) + ".html"))
                << "<html><head><title>Bench</title></head><body><video><source src=\"" << name
                << ".mp4\" type=\"video/mp4\"></video></body></html>";
        }
        server_.emplace(tavro::testkit::NginxOptions{.root = root(), .mediaTypes = true, .accessLog = false});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
    }
    ~Site() { tavro::bench::stopServerWhenInterrupted(0); }

    std::string url(const std::string& name) const { return server_->url("/" + name); }
    fs::path root() const { return scratch_.path() / "site"; }
    fs::path work() const { return scratch_.path() / "work"; }
    fs::path out() const { return scratch_.path() / "out"; }
    const fs::path& scratch() const { return scratch_.path(); }

private:
    tavro::bench::ScratchFolder scratch_;
    std::optional<tavro::testkit::NginxServer> server_;
};

Site& site() {
    static Site instance;
    return instance;
}

void BM_ProbeVsBareTool(benchmark::State& state) {
    try {
        Site& s = site();
        const std::string page = s.url("clip.html");
        // Each side must find something to download on the page. The ids
        // differ: where the tool lists one plain file, our probe offers the
        // page itself.
        const auto checkOf = [&](const std::string& side, bool ours) {
            return [&, side, ours](const std::string& output) {
                const auto formats = nlohmann::json::parse(output).value("formats", nlohmann::json::array());
                if (!formats.is_array() || formats.empty()) throw std::runtime_error(side + " found no format");
                if (ours && !fs::is_empty(s.work())) throw std::runtime_error("our probe left its run folder behind");
            };
        };
        for (auto _ : state) {
            const auto [ourRuns, peerRuns] =
                tavro::bench::race({tavro::bench::benchProgram("extract_page"), "probe", page, s.work().string()},
                                   {"yt-dlp", "-J", page}, kPairs, s.scratch(), checkOf("our probe", true),
                                   checkOf("yt-dlp -J", false));
            const auto f = tavro::bench::figuresOf(ourRuns, peerRuns);
            state.counters["s"] = f.ours.median;
            state.counters["yt_dlp_s"] = f.peer.median;
            state.counters["time_ratio"] = f.ratio.median;
            tavro::bench::printTimeRow("probe a page with one clip", "`yt-dlp -J`", f, kPairs, std::nullopt);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_ProbeVsBareTool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LimitedDownloadVsBareTool(benchmark::State& state) {
    try {
        Site& s = site();
        const std::string page = s.url("big.html");
        const fs::path output = s.out() / "page.mp4";
        const tavro::bench::StreamPackets expected = tavro::bench::streamPackets(s.root() / "big.mp4", s.scratch());
        const double size = static_cast<double>(fs::file_size(s.root() / "big.mp4"));
        const auto check = [&](const std::string& side) {
            return [&, side](const std::string&) {
                const tavro::bench::StreamPackets packets = tavro::bench::streamPackets(output, s.scratch());
                fs::remove(output);
                if (!fs::is_empty(s.out())) throw std::runtime_error(side + " left files beside its download");
                if (packets != expected) throw std::runtime_error(side + "'s download differs from the served clip");
            };
        };
        for (auto _ : state) {
            const auto [ourRuns, peerRuns] = tavro::bench::race(
                {tavro::bench::benchProgram("extract_page"), "download", page, s.work().string(), s.out().string(),
                 std::to_string(kRate)},
                {"yt-dlp", "--limit-rate", tavro::BandwidthLimiter::ytDlpLimitArgument(kRate), "-o",
                 (s.out() / "page.%(ext)s").string(), page},
                kPairs, s.scratch(), check("extract_page"), check("yt-dlp"));
            const auto f = tavro::bench::figuresOf(ourRuns, peerRuns);
            // Time includes each tool's start-up, so neither quite reaches the limit.
            const double ourShare = size / f.ours.median / kRate;
            const double peerShare = size / f.peer.median / kRate;
            state.counters["s"] = f.ours.median;
            state.counters["yt_dlp_s"] = f.peer.median;
            state.counters["time_ratio"] = f.ratio.median;
            state.counters["rate_share"] = ourShare;
            state.counters["yt_dlp_rate_share"] = peerShare;
            tavro::bench::printTimeRow("download a 6 s clip at 100,000 B/s", "`yt-dlp --limit-rate`", f, kPairs,
                                       std::nullopt);
            std::printf("(rate as a share of the limit, start-up included: ours %.2f, yt-dlp %.2f)\n", ourShare,
                        peerShare);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_LimitedDownloadVsBareTool)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
