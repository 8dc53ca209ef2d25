// The job queue's run loop against the engine alone and against the tools a
// user would otherwise run for a batch, on one local nginx (the tests'
// launcher), each race printing its row of the performance table:
//   - 200 files of 1 MB at four at a time, one connection a file on every
//     side: queue_run against engine_batch (the engine's own downloads of
//     the same list, four threads; goal: at most 1.1 times its time) and
//     against `aria2c -j4 -x1 -i LIST` (goal: at most half its time);
//   - 20 HLS streams (30 one-second TS segments of video and audio each) at
//     four at a time: queue_run against engine_batch (goal: at most 1.05
//     times) and against `yt-dlp -N 4` run four at a time by `xargs -P 4`
//     (goal: a quarter of its time).
// queue_run admits every line as a job of a real queue (job file, engine,
// ffmpeg joins and thumbnails, ffprobe's check of each finished stream) and
// ends once every row is done and verified; engine_batch makes the same
// engine calls without the queue. Each side is started exactly like the
// peer, through /usr/bin/time, on the same files, and the two alternate
// over several pairs (TAVRO_BENCH_PAIRS, default 3). Every output is checked:
// the SHA-256 of every file against the served files, the packets of every
// stream of every MP4 (framemd5) against the stream the segments were cut
// from.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
using tavro::bench::RaceFigures;

constexpr int kFiles = 200;
constexpr std::int64_t kFileBytes = 1024 * 1024;
constexpr int kConcurrency = 4;
// Connections a plain file is fetched over, on every side: aria2c cannot
// split a file of 1 MB (its smallest piece is 1 MB), so neither do we.
constexpr int kConnections = 1;
constexpr int kStreams = 20;
constexpr int kSegments = 30;

int pairs() {
    if (const char* value = std::getenv("TAVRO_BENCH_PAIRS")) return std::max(1, std::atoi(value));
    return 3;
}

std::string name(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%03d", prefix, i);
    return text;
}

// The served files, the server and the output folder of every race; made
// once, removed when the program ends.
class Races {
public:
    Races() : scratch_("tavro-queue-run-bench") {
        for (const char* variable : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(variable);
        scratch_.holdTemporaryFiles();
        fs::create_directories(www() / "files");
        fs::create_directories(www() / "hls");
        fs::create_directories(out());
        server_.emplace(tavro::testkit::NginxOptions{
            .root = www(), .mediaTypes = true, .accessLog = false, .sendfile = true});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
    }
    ~Races() { tavro::bench::stopServerWhenInterrupted(0); }

    const fs::path& scratch() const { return scratch_.path(); }
    fs::path www() const { return scratch_.path() / "www"; }
    fs::path out() const { return scratch_.path() / "out"; }
    fs::path support() const { return scratch_.path() / "support"; }
    // A side's own scratch folder, made afresh by clear().
    fs::path scratchFor(const std::string& side) const { return scratch_.path() / ("scratch-" + side); }
    std::string url(const std::string& path) const { return server_->url("/" + path); }

    // Empties the output folder and our side's support folder.
    void clear() const {
        fs::remove_all(support());
        fs::remove_all(scratchFor("engine"));
        for (const auto& entry : fs::directory_iterator(out())) fs::remove_all(entry.path());
    }

private:
    tavro::bench::ScratchFolder scratch_;
    std::optional<tavro::testkit::NginxServer> server_;
};

Races& races() {
    static Races instance;
    return instance;
}

void writeLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::ofstream out(file);
    for (const auto& line : lines) out << line << "\n";
}

void printRow(benchmark::State& state, const std::string& work, const std::string& peerName, const RaceFigures& f,
              double goal) {
    state.counters["s"] = f.ours.median;
    state.counters["peer_s"] = f.peer.median;
    state.counters["time_ratio"] = f.ratio.median;
    tavro::bench::printTimeRow(work, peerName, f, pairs(), goal);
}

void BM_TwoHundredFilesAtFour(benchmark::State& state) {
    try {
        std::map<std::string, int> expected;
        std::vector<std::string> ours;
        std::vector<std::string> peer;
        for (int i = 0; i < kFiles; ++i) {
            const std::string file = name("f", i) + ".bin";
            const fs::path served = races().www() / "files" / file;
            tavro::bench::writePatternFile(served, kFileBytes, static_cast<std::uint32_t>(i + 1));
            ++expected[tavro::bench::fileDigest(served)];
            ours.push_back("file " + races().url("files/" + file));
            peer.push_back(races().url("files/" + file));
        }
        const fs::path ourList = races().scratch() / "files-ours.list";
        const fs::path peerList = races().scratch() / "files-peer.list";
        writeLines(ourList, ours);
        writeLines(peerList, peer);
        // Exactly the served files, each once, and nothing else.
        const auto check = [&](const std::string&) {
            std::map<std::string, int> found;
            for (const auto& entry : fs::directory_iterator(races().out())) {
                if (!entry.is_regular_file()) throw std::runtime_error("a folder in the output");
                ++found[tavro::bench::fileDigest(entry.path())];
            }
            races().clear();
            if (found != expected) throw std::runtime_error("the downloaded files differ from the served ones");
        };
        for (auto _ : state) {
            races().clear();
            const tavro::bench::Command ours{tavro::bench::benchProgram("queue_run"), std::to_string(kConcurrency),
                                             std::to_string(kConnections), races().out().string(),
                                             races().support().string(), ourList.string()};
            const auto [queueRuns, engineRuns] = tavro::bench::race(
                ours,
                {tavro::bench::benchProgram("engine_batch"), std::to_string(kConcurrency),
                 std::to_string(kConnections), races().out().string(), races().scratchFor("engine").string(),
                 ourList.string()},
                pairs(), races().scratch(), check, check);
            printRow(state, "200 files of 1 MB, 4 at a time, 1 connection a file", "the engine alone (engine_batch)",
                     tavro::bench::figuresOf(queueRuns, engineRuns), 1.1);
            races().clear();
            const auto [ourRuns, peerRuns] = tavro::bench::race(
                ours,
                {"aria2c", "-q", "-j" + std::to_string(kConcurrency), "-x" + std::to_string(kConnections),
                 "--file-allocation=none", "--allow-overwrite=true", "-d", races().out().string(), "-i",
                 peerList.string()},
                pairs(), races().scratch(), check, check);
            printRow(state, "200 files of 1 MB, 4 at a time, 1 connection a file", "`aria2c -j4 -x1 -i list`",
                     tavro::bench::figuresOf(ourRuns, peerRuns), 0.5);
        }
        fs::remove_all(races().www() / "files");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_TwoHundredFilesAtFour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TwentyHlsStreamsAtFour(benchmark::State& state) {
    try {
        const fs::path hls = races().www() / "hls";
        const fs::path scratch = races().scratch();
        const fs::path whole = scratch / "whole.ts";
        tavro::bench::makeHlsSource(whole, hls, kSegments, "seg%04d.ts", scratch);
        const fs::path reference = scratch / "whole.mp4";
        tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-i", whole.string(), "-c", "copy",
                                   reference.string()},
                                  scratch);
        const tavro::bench::StreamPackets expected = tavro::bench::streamPackets(reference, scratch);
        fs::remove(whole);
        fs::remove(reference);

        // Twenty playlists over the same segments, each its own link.
        std::vector<std::string> ours;
        std::vector<std::string> peer;
        for (int i = 0; i < kStreams; ++i) {
            const std::string playlist = name("s", i) + ".m3u8";
            fs::copy_file(hls / "index.m3u8", hls / playlist);
            ours.push_back("hls " + races().url("hls/" + playlist) + " " + name("s", i));
            peer.push_back(races().url("hls/" + playlist));
        }
        const fs::path ourList = scratch / "hls-ours.list";
        const fs::path peerList = scratch / "hls-peer.list";
        writeLines(ourList, ours);
        writeLines(peerList, peer);
        // Twenty MP4s, each with the packets of the segmented stream; our
        // sides also leave each one's thumbnail, as the application does.
        const auto checkOf = [&](const std::string& side) {
            return [&, side](const std::string&) {
                int movies = 0;
                for (const auto& entry : fs::directory_iterator(races().out())) {
                    const std::string extension = entry.path().extension().string();
                    if (extension == ".jpg" && side != "yt-dlp") continue;
                    if (extension != ".mp4") throw std::runtime_error(side + " left " + entry.path().string());
                    if (tavro::bench::streamPackets(entry.path(), scratch) != expected)
                        throw std::runtime_error(side + "'s " + entry.path().filename().string() +
                                                 " differs from the segmented stream");
                    ++movies;
                }
                races().clear();
                if (movies != kStreams) throw std::runtime_error(side + " made " + std::to_string(movies) + " MP4s");
            };
        };
        for (auto _ : state) {
            races().clear();
            const tavro::bench::Command ours{tavro::bench::benchProgram("queue_run"), std::to_string(kConcurrency),
                                             std::to_string(kConnections), races().out().string(),
                                             races().support().string(), ourList.string()};
            const auto [queueRuns, engineRuns] = tavro::bench::race(
                ours,
                {tavro::bench::benchProgram("engine_batch"), std::to_string(kConcurrency),
                 std::to_string(kConnections), races().out().string(), races().scratchFor("engine").string(),
                 ourList.string()},
                pairs(), scratch, checkOf("queue_run"), checkOf("engine_batch"));
            printRow(state, "20 HLS streams of 30 segments, 4 at a time", "the engine alone (engine_batch)",
                     tavro::bench::figuresOf(queueRuns, engineRuns), 1.05);
            races().clear();
            const auto [ourRuns, peerRuns] = tavro::bench::race(
                ours,
                {"xargs", "-a", peerList.string(), "-P", "4", "-n", "1", "yt-dlp", "-q", "--no-progress", "-N", "4",
                 "--no-part", "--force-overwrites", "-o", (races().out() / "%(id)s.%(ext)s").string()},
                pairs(), scratch, checkOf("queue_run"), checkOf("yt-dlp"));
            printRow(state, "20 HLS streams of 30 segments, 4 at a time", "`yt-dlp -N 4`, 4 at a time",
                     tavro::bench::figuresOf(ourRuns, peerRuns), 0.25);
        }
        fs::remove_all(hls);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(BM_TwentyHlsStreamsAtFour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
