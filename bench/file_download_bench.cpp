// Races of the download paths against the tools a user would otherwise reach
// for, on one local nginx, each printing its row of the performance table:
//  - 1 GiB and 4 GiB over one connection: our program fetch_file (one
//    request for the whole file, streamed into the open destination under
//    its resume checkpoint) against `curl -o`;
//  - 256 MiB over 8 connections that nginx holds to 20 MB/s each: fetch_file
//    with 8 connections against `aria2c -x8 -s8`;
//  - an HLS playlist of 1,000 TS segments into one MP4: fetch_stream (playlist,
//    plan, segment store 6 at a time, join and ffmpeg remux in one pass) against
//    `ffmpeg -i URL -c copy`.
// Goal of each: our time at most the peer's. Both sides are programs started
// the same way (through /usr/bin/time, which also gives their peak memory),
// fetch the same URL and write to the same output path; after one untimed
// run of each they alternate which goes first over several pairs. Every
// output is checked before it is removed: a file's SHA-256 against the
// served file's, an MP4's streams packet by packet (framemd5) against the
// stream the segments were cut from. Figures are medians with the lowest and
// highest value; a pair's ratio is our time over the peer's.
// Served files and outputs live under TMPDIR and are removed at the end,
// also when the run is interrupted.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/hls_source.h"
#include "bench/output_checks.h"
#include "bench/process_race.h"
#include "tests/support/nginx_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 7;
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kGiB = 1024 * kMiB;
constexpr std::int64_t kEightConnectionsBytes = 256 * kMiB;
// nginx's limit_rate counts bytes per second.
constexpr const char* kPerConnectionRate = "20000000";
constexpr int kSegments = 1000;

// The served files, the server and the output folder of every race; made
// once, removed when the program ends.
class Races {
public:
    Races() : scratch_("tavro-download-bench") {
        // Neither side goes through a proxy the environment may name.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        scratch_.holdTemporaryFiles();
        files_ = scratch_.path() / "files";
        out_ = scratch_.path() / "out";
        fs::create_directories(files_ / "slow");
        fs::create_directories(out_);
        server_.emplace(tavro::testkit::NginxOptions{
            .root = files_,
            .mediaTypes = true,
            .accessLog = false,
            .sendfile = true,
            .serverConfig = std::string("    location /slow/ { limit_rate ") + kPerConnectionRate + "; }\n"});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
    }
    ~Races() { tavro::bench::stopServerWhenInterrupted(0); }

    const fs::path& scratch() const { return scratch_.path(); }
    const fs::path& files() const { return files_; }
    const fs::path& out() const { return out_; }
    std::string url(const std::string& path) const { return server_->url("/" + path); }

private:
    tavro::bench::ScratchFolder scratch_;
    fs::path files_;
    fs::path out_;
    std::optional<tavro::testkit::NginxServer> server_;
};

Races& races() {
    static Races instance;
    return instance;
}

using tavro::bench::RaceFigures;

void printRow(benchmark::State& state, const char* work, const char* peerName, const RaceFigures& f) {
    state.counters["s"] = f.ours.median;
    state.counters["peer_s"] = f.peer.median;
    state.counters["time_ratio"] = f.ratio.median;
    state.counters["peak_MiB"] = f.ourMiB.median;
    state.counters["peer_peak_MiB"] = f.peerMiB.median;
    tavro::bench::printTimeRow(work, peerName, f, kPairs, 1.0);
}

// The race of one served file: both sides write `out/<name>`, which must
// hold exactly the served bytes.
RaceFigures fileRace(const std::string& path, const std::vector<std::string>& ours,
                    const std::vector<std::string>& peer, const fs::path& output, const std::string& expected) {
    const auto check = [&](const std::string&) {
        const std::string digest = tavro::bench::fileDigest(output);
        fs::remove(output);
        // A download leaves nothing else behind in the output folder.
        if (!fs::is_empty(races().out())) throw std::runtime_error("files left beside the output of " + path);
        if (digest != expected) throw std::runtime_error("the output of " + path + " differs from the served file");
    };
    const auto [ourRuns, peerRuns] = tavro::bench::race(ours, peer, kPairs, races().scratch(), check, check);
    return tavro::bench::figuresOf(ourRuns, peerRuns);
}

void oneConnectionVsCurl(benchmark::State& state, std::int64_t gib) {
    try {
        const std::string name = "one-" + std::to_string(gib) + ".bin";
        const fs::path served = races().files() / name;
        tavro::bench::writePatternFile(served, gib * kGiB, 1);
        const std::string expected = tavro::bench::fileDigest(served);
        const fs::path output = races().out() / name;
        const std::string url = races().url(name);
        for (auto _ : state) {
            const RaceFigures f = fileRace(name, {tavro::bench::benchProgram("fetch_file"), url, output.string(), "1"},
                                          {"curl", "-s", "-S", "-f", "-o", output.string(), url}, output, expected);
            printRow(state, (std::to_string(gib) + " GiB, one connection").c_str(), "`curl -o`", f);
        }
        fs::remove(served);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_OneGiBOneConnectionVsCurl(benchmark::State& state) { oneConnectionVsCurl(state, 1); }
void BM_FourGiBOneConnectionVsCurl(benchmark::State& state) { oneConnectionVsCurl(state, 4); }
BENCHMARK(BM_OneGiBOneConnectionVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FourGiBOneConnectionVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_256MiBEightConnectionsAt20MBpsVsAria2c(benchmark::State& state) {
    try {
        const fs::path served = races().files() / "slow" / "eight.bin";
        tavro::bench::writePatternFile(served, kEightConnectionsBytes, 2);
        const std::string expected = tavro::bench::fileDigest(served);
        const fs::path output = races().out() / "eight.bin";
        const std::string url = races().url("slow/eight.bin");
        for (auto _ : state) {
            const RaceFigures f = fileRace(
                "slow/eight.bin", {tavro::bench::benchProgram("fetch_file"), url, output.string(), "8"},
                {"aria2c", "-q", "-x8", "-s8", "--file-allocation=none", "--allow-overwrite=true",
                 "--auto-file-renaming=false", "-d", races().out().string(), "-o", "eight.bin", url},
                output, expected);
            printRow(state, "256 MiB, 8 connections at 20 MB/s each", "`aria2c -x8 -s8`", f);
        }
        fs::remove(served);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_256MiBEightConnectionsAt20MBpsVsAria2c)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ThousandTsSegmentsToOneMp4VsFfmpeg(benchmark::State& state) {
    try {
        // One encoding of 1,000 seconds cut into one-second TS segments, as
        // an HLS server holds it; its streams are what both sides must give.
        const fs::path hls = races().files() / "hls";
        fs::create_directories(hls);
        const fs::path whole = races().scratch() / "whole.ts";
        const fs::path scratch = races().scratch();
        tavro::bench::makeHlsSource(whole, hls, kSegments, "s%04d.ts", scratch);
        std::size_t pieces = 0;
        for (const auto& entry : fs::directory_iterator(hls)) pieces += entry.path().extension() == ".ts";
        if (pieces != kSegments) throw std::runtime_error("ffmpeg cut " + std::to_string(pieces) + " segments");
        // As MP4 holds them: AAC without its ADTS headers.
        const fs::path reference = scratch / "whole.mp4";
        tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-i", whole.string(), "-c", "copy",
                                   reference.string()},
                                  scratch);
        const tavro::bench::StreamPackets expected = tavro::bench::streamPackets(reference, scratch);
        fs::remove(whole);
        fs::remove(reference);

        const fs::path output = races().out() / "movie.mp4";
        const fs::path work = scratch / "work";
        const std::string url = races().url("hls/index.m3u8");
        const auto checkOf = [&](const std::string& side) {
            return [&, side](const std::string&) {
                const tavro::bench::StreamPackets packets = tavro::bench::streamPackets(output, scratch);
                fs::remove(output);
                if (!fs::is_empty(races().out()) || fs::exists(work)) {
                    throw std::runtime_error(side + " left files behind");
                }
                if (packets != expected) throw std::runtime_error(side + "'s MP4 differs from the segmented stream");
            };
        };
        for (auto _ : state) {
            const auto [ours, peer] = tavro::bench::race(
                {tavro::bench::benchProgram("fetch_stream"), "hls", url, work.string(), races().out().string(), "movie"},
                {"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-c", "copy", output.string()}, kPairs, scratch,
                checkOf("fetch_stream"), checkOf("ffmpeg"));
            printRow(state, "HLS, 1,000 TS segments to one MP4", "`ffmpeg -i URL -c copy`", tavro::bench::figuresOf(ours, peer));
        }
        fs::remove_all(hls);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_ThousandTsSegmentsToOneMp4VsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
