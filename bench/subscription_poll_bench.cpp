// A poll of 64 followed pages against the bare tool listing the same pages:
// our program poll_subscriptions (a job queue and a subscription manager on
// a fresh support folder; each of the 64 subscriptions checked in turn, its
// page listed through yt-dlp and its new clips admitted as jobs) against a
// loop of `yt-dlp --flat-playlist` over the same 64 pages, one run per page
// as a poll makes one listing per subscription. Both must find the same
// 640 clip links. Both sides are programs started the same way, alternating
// over several pairs (TAVRO_BENCH_PAIRS, default 3); the goal is no slower than the bare tool, with peak
// memory bounded (our program's own, with its yt-dlp children measured the
// same way as the peer's). Everything lives under TMPDIR and is removed at
// the end, also when the run is interrupted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process_race.h"
#include "tests/support/nginx_server.h"

namespace {

namespace fs = std::filesystem;

int pairs() {
    if (const char* value = std::getenv("TAVRO_BENCH_PAIRS")) return std::max(1, std::atoi(value));
    return 3;
}
constexpr int kPages = 64;
constexpr int kClipsPerPage = 10;

// 64 pages of 10 clips each, served by nginx until the program ends.
class Site {
public:
    Site() : scratch_("tavro-subscription-bench") {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        scratch_.holdTemporaryFiles();
        fs::create_directories(root());
        for (int page = 0; page < kPages; ++page) {
            std::ofstream html(root() / ("page" + std::to_string(page) + ".html"));
            html << "<!DOCTYPE html><html><head><title>Page " << page << "</title></head><body>\n";
            for (int clip = 0; clip < kClipsPerPage; ++clip) {
                const std::string name = "p" + std::to_string(page) + "c" + std::to_string(clip) + ".mp4";
                std::ofstream(root() / name) << "clip";
                html << "<video controls><source src=\"" << name << "\" type=\"video/mp4\"></video>\n";
            }
            html << "</body></html>\n";
        }
        server_.emplace(tavro::testkit::NginxOptions{.root = root(), .mediaTypes = true, .accessLog = false});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
        std::ofstream list(pageList());
        for (int page = 0; page < kPages; ++page) {
            list << server_->url("/page" + std::to_string(page) + ".html") << "\n";
            for (int clip = 0; clip < kClipsPerPage; ++clip) {
                expected_.push_back(
                    server_->url("/p" + std::to_string(page) + "c" + std::to_string(clip) + ".mp4"));
            }
        }
        std::sort(expected_.begin(), expected_.end());
    }
    ~Site() { tavro::bench::stopServerWhenInterrupted(0); }

    fs::path root() const { return scratch_.path() / "site"; }
    fs::path pageList() const { return scratch_.path() / "pages.txt"; }
    fs::path support() const { return scratch_.path() / "support"; }
    const fs::path& scratch() const { return scratch_.path(); }
    const std::vector<std::string>& expected() const { return expected_; }

private:
    tavro::bench::ScratchFolder scratch_;
    std::optional<tavro::testkit::NginxServer> server_;
    std::vector<std::string> expected_;
};

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void BM_PollVsFlatPlaylist(benchmark::State& state) {
    try {
        static Site s;
        const auto checkOf = [&](const std::string& side) {
            return [&, side](const std::string& output) {
                if (sortedLines(output) != s.expected()) {
                    throw std::runtime_error(side + " did not find the 640 clips of the 64 pages");
                }
            };
        };
        const std::string loop = "while read -r page; do yt-dlp --ignore-config --flat-playlist --no-warnings "
                                 "--print url -- \"$page\" || exit 1; done < \"$1\"";
        for (auto _ : state) {
            const auto [ourRuns, peerRuns] = tavro::bench::race(
                {tavro::bench::benchProgram("poll_subscriptions"), s.pageList().string(), s.support().string()},
                {"sh", "-c", loop, "sh", s.pageList().string()}, pairs(), s.scratch(), checkOf("our poll"),
                checkOf("yt-dlp --flat-playlist"));
            const auto f = tavro::bench::figuresOf(ourRuns, peerRuns);
            state.counters["s"] = f.ours.median;
            state.counters["yt_dlp_s"] = f.peer.median;
            state.counters["time_ratio"] = f.ratio.median;
            state.counters["peak_MiB"] = f.ourMiB.median;
            state.counters["yt_dlp_peak_MiB"] = f.peerMiB.median;
            tavro::bench::printTimeRow("poll 64 subscriptions (640 clips)", "`yt-dlp --flat-playlist` per page", f,
                                       pairs(), 1.0);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_PollVsFlatPlaylist)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
