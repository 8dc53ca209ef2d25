// End-to-end throughput and memory of the file downloader and the segment
// store against their peers, all on one local nginx:
//   - one connection (256 KiB ranges over one reused connection) against
//     `curl -o`; goal: at least 0.8 of curl's throughput;
//   - 8 connections against `aria2c -x8 -s8`, with a per-connection
//     limit_rate so that parallelism decides; goal: at least aria2c's;
//   - 1,000 segments against `aria2c -j6 -i list` and `yt-dlp -N 6`; goal:
//     faster than both;
//   - peak resident memory for a 1 GiB and a 4 GiB file; goal: the same for
//     both, under 64 MiB.
// Every run happens in a child process, so wall time includes start-up on
// both sides and ru_maxrss is the run's own peak. Counters print each
// side's rate and the ratio ours / peer (above 1: we are faster).
// TAVRO_BENCH_FILE_MB sets the throughput file's size (default 512).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/fetch/file_downloader.h"
#include "core/fetch/segment_store.h"
#include "core/http/system_http_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr int segmentCount = 1000;
constexpr std::int64_t segmentBytes = 96 * 1024;
constexpr const char* perConnectionRate = "24m";

std::int64_t throughputFileBytes() {
    if (const char* mb = std::getenv("TAVRO_BENCH_FILE_MB")) return std::max<std::int64_t>(std::atoll(mb), 1) * MiB;
    return 512 * MiB;
}

void writePattern(const fs::path& path, std::int64_t size, std::uint32_t seed) {
    std::ofstream file(path, std::ios::binary);
    std::string block(1 << 16, '\0');
    for (std::int64_t written = 0; written < size; written += static_cast<std::int64_t>(block.size())) {
        for (char& c : block) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
        file.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), size - written)));
    }
}

// The files of every benchmark behind one nginx, stopped when it goes.
class BenchServer {
public:
    BenchServer() : www_(folder_ / "www"), server_(filesServedFrom(www_)) {
        fs::create_directories(out());
        std::ofstream list(aria2List());
        for (int i = 0; i < segmentCount; ++i) {
            const std::string name = "s" + std::to_string(i) + ".ts";
            list << url("/seg/" + name) << "\n  out=" << name << "\n";
        }
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    fs::path out() const { return folder_ / "out"; }
    fs::path aria2List() const { return folder_ / "aria2.list"; }

    // Empties the output folder between runs.
    void clearOut() const {
        fs::remove_all(out());
        fs::create_directories(out());
    }

private:
    static tavro::testkit::NginxOptions filesServedFrom(const fs::path& www) {
        fs::create_directories(www / "slow");
        fs::create_directories(www / "seg");
        writePattern(www / "file.bin", throughputFileBytes(), 1);
        fs::create_hard_link(www / "file.bin", www / "slow" / "file.bin");
        // Zeros read from a sparse file cost the server nothing.
        for (const auto& [name, size] : {std::pair{"1g.bin", 1024 * MiB}, std::pair{"4g.bin", 4096 * MiB}}) {
            std::ofstream(www / name).close();
            fs::resize_file(www / name, static_cast<std::uintmax_t>(size));
        }
        std::ofstream playlist(www / "seg" / "index.m3u8");
        playlist << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (int i = 0; i < segmentCount; ++i) {
            const std::string name = "s" + std::to_string(i) + ".ts";
            writePattern(www / "seg" / name, segmentBytes, static_cast<std::uint32_t>(i + 7));
            playlist << "#EXTINF:1.0,\n" << name << "\n";
        }
        playlist << "#EXT-X-ENDLIST\n";
        tavro::testkit::NginxOptions options;
        options.root = www;
        options.mediaTypes = true;
        options.accessLog = false;
        options.sendfile = true;
        options.serverConfig = std::string("    location /slow/ { limit_rate ") + perConnectionRate + "; }\n";
        return options;
    }

    tavro::testkit::TempFolder folder_{"tavro-fetch-bench"};
    fs::path www_;
    tavro::testkit::NginxServer server_;
};

BenchServer& server() {
    static BenchServer instance;
    return instance;
}

struct Run {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

Run measure(const std::function<int()>& child) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

Run tool(std::vector<std::string> argv) {
    return measure([&argv] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return 127;
    });
}

std::unique_ptr<tavro::SystemHTTPClient> directClient() {
    return std::make_unique<tavro::SystemHTTPClient>(
        tavro::HTTPSessionConfiguration{},
        [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
}

Run ours(const std::string& path, int connections, const fs::path& dest) {
    return measure([&] {
        try {
            auto client = directClient();
            tavro::TaskSleeper sleeper;
            tavro::BandwidthLimiter limiter{std::nullopt};
            tavro::Source source;
            source.url = server().url(path);
            tavro::FileDownloader({*client, sleeper, limiter, 3}).download(source, dest, connections, false, false, {});
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "download failed: %s\n", e.what());
            return 1;
        }
    });
}

void report(benchmark::State& state, const char* peer, const Run& ourRun, const Run& peerRun, double bytes) {
    state.counters["ours_MBps"] = bytes / ourRun.seconds / 1e6;
    state.counters[std::string(peer) + "_MBps"] = bytes / peerRun.seconds / 1e6;
    state.counters[std::string("ratio_vs_") + peer] = peerRun.seconds / ourRun.seconds;
    state.counters["ours_peak_MiB"] = ourRun.peakMiB;
    state.counters[std::string(peer) + "_peak_MiB"] = peerRun.peakMiB;
    if (!ourRun.ok || !peerRun.ok) state.SkipWithError("a run failed");
}

void BM_OneConnectionVsCurl(benchmark::State& state) {
    const double bytes = static_cast<double>(throughputFileBytes());
    for (auto _ : state) {
        server().clearOut();
        const Run ourRun = ours("/file.bin", 1, server().out() / "ours.bin");
        server().clearOut();
        const Run curlRun = tool({"curl", "-s", "-o", (server().out() / "curl.bin").string(), server().url("/file.bin")});
        report(state, "curl", ourRun, curlRun, bytes);
    }
}

void BM_EightConnectionsVsAria2c(benchmark::State& state) {
    const double bytes = static_cast<double>(throughputFileBytes());
    for (auto _ : state) {
        server().clearOut();
        const Run ourRun = ours("/slow/file.bin", 8, server().out() / "ours.bin");
        server().clearOut();
        const Run ariaRun = tool({"aria2c", "-q", "-x8", "-s8", "-k1M", "--allow-overwrite=true",
                                  "--file-allocation=none", "-d", server().out().string(), "-o", "aria.bin",
                                  server().url("/slow/file.bin")});
        report(state, "aria2c", ourRun, ariaRun, bytes);
    }
}

void BM_ThousandSegmentsVsAria2cAndYtDlp(benchmark::State& state) {
    const double bytes = static_cast<double>(segmentCount) * static_cast<double>(segmentBytes);
    for (auto _ : state) {
        server().clearOut();
        const Run ourRun = measure([] {
            try {
                auto client = directClient();
                tavro::TaskSleeper sleeper;
                tavro::BandwidthLimiter limiter{std::nullopt};
                std::vector<tavro::PlannedSegment> pieces;
                for (int i = 0; i < segmentCount; ++i) {
                    const std::string name = "s" + std::to_string(i) + ".ts";
                    pieces.emplace_back(server().url("/seg/" + name), std::nullopt,
                                        tavro::HlsKey{}, name, i, segmentBytes);
                }
                tavro::Source source;
                source.url = server().url("/seg/index.m3u8");
                tavro::SegmentStore({*client, sleeper, limiter, 3}, server().out(), 6).fetch(pieces, source, {});
                return 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "segments failed: %s\n", e.what());
                return 1;
            }
        });
        server().clearOut();
        const Run ariaRun = tool({"aria2c", "-q", "-j6", "--allow-overwrite=true", "--file-allocation=none", "-d",
                                  server().out().string(), "-i", server().aria2List().string()});
        server().clearOut();
        const Run ytRun = tool({"yt-dlp", "-q", "--no-progress", "-N", "6", "--no-part", "--fixup", "never",
                                "--hls-prefer-native", "-o", (server().out() / "yt.ts").string(),
                                server().url("/seg/index.m3u8")});
        report(state, "aria2c", ourRun, ariaRun, bytes);
        state.counters["yt-dlp_MBps"] = bytes / ytRun.seconds / 1e6;
        state.counters["ratio_vs_yt-dlp"] = ytRun.seconds / ourRun.seconds;
        if (!ytRun.ok) state.SkipWithError("yt-dlp failed");
    }
}

void BM_PeakMemoryOneAndFourGiB(benchmark::State& state) {
    for (auto _ : state) {
        for (const int connections : {1, 8}) {
            server().clearOut();
            const Run one = ours("/1g.bin", connections, server().out() / "1g.bin");
            server().clearOut();
            const Run four = ours("/4g.bin", connections, server().out() / "4g.bin");
            const std::string suffix = connections == 1 ? "_single" : "_parallel";
            state.counters["peak_MiB_1GiB" + suffix] = one.peakMiB;
            state.counters["peak_MiB_4GiB" + suffix] = four.peakMiB;
            state.counters["peak_ratio_4_to_1" + suffix] = four.peakMiB / one.peakMiB;
            if (!one.ok || !four.ok) state.SkipWithError("a run failed");
        }
        server().clearOut();
    }
}

}  // namespace

BENCHMARK(BM_OneConnectionVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_EightConnectionsVsAria2c)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ThousandSegmentsVsAria2cAndYtDlp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PeakMemoryOneAndFourGiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
