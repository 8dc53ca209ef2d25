// Segmented downloads to one MP4 against `ffmpeg -i URL -c copy` reading the
// same playlist or manifest from the same local nginx (files sent by the
// kernel), each race printing its row of the performance table:
//   - HLS, 1,000 TS segments of 1 s (video and audio in each);
//   - the same playlist under AES-128;
//   - DASH, 1,000 segments of 1 s for video and 1,000 for audio, each with
//     its initialization section.
// Goal of each: our time at most 0.8 of ffmpeg's. Our side is the program
// fetch_stream, the engine's segmented path (fetch, decryption, the join and
// the remux in one pass, publication), started exactly like ffmpeg through
// /usr/bin/time; the two alternate over several pairs (TAVRO_BENCH_PAIRS,
// default 3). Every output is checked: the packets of each stream (size and
// digest of each, by ffmpeg's framemd5 of a stream copy) must be those of
// ffmpeg's own copy, and nothing may be left beside the output or in our
// work folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/output_checks.h"
#include "bench/process_race.h"
#include "tests/support/nginx_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 1000;

int pairs() {
    if (const char* value = std::getenv("TAVRO_BENCH_PAIRS")) return std::max(1, std::atoi(value));
    return 3;
}

void run(const std::vector<std::string>& argv, const fs::path& scratch) { tavro::bench::runMeasured(argv, scratch); }

// The streams, made once: 1,000 s of 640x360 video and a tone, cut into 1 s
// pieces as HLS (plain and under AES-128) and as DASH. Then the server.
class Streams {
public:
    Streams() {
        folder_.holdTemporaryFiles();
        const fs::path www = folder_.path() / "www";
        for (const char* set : {"hls", "aes", "dash"}) fs::create_directories(www / set);
        const fs::path source = folder_.path() / "source.mp4";
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f",
             "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", std::to_string(kSeconds), "-c:v", "libx264",
             "-preset", "ultrafast", "-b:v", "600k", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
             "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", source.string()},
            folder_.path());
        std::ofstream(www / "aes" / "key.bin", std::ios::binary) << std::string("0123456789abcdef");
        const fs::path keyInfo = folder_.path() / "keyinfo";
        std::ofstream(keyInfo) << "key.bin\n" << (www / "aes" / "key.bin").string() << "\n";
        for (const std::string set : {"hls", "aes"}) {
            std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(),
                                             "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                                             "-hls_segment_filename", (www / set / "s%04d.ts").string()};
            if (set == "aes") argv.insert(argv.end(), {"-hls_key_info_file", keyInfo.string()});
            argv.push_back((www / set / "index.m3u8").string());
            run(argv, folder_.path());
        }
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(), "-map", "0:v", "-map", "0:a", "-c",
             "copy", "-f", "dash", "-seg_duration", "1", "-use_template", "1", "-use_timeline", "1",
             "-init_seg_name", "init-$RepresentationID$.m4s", "-media_seg_name",
             "chunk-$RepresentationID$-$Number%05d$.m4s", (www / "dash" / "manifest.mpd").string()},
            folder_.path());
        fs::remove(source);
        server_ = std::make_unique<tavro::testkit::NginxServer>(
            tavro::testkit::NginxOptions{.root = www, .mediaTypes = true, .accessLog = false, .sendfile = true});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
    }
    ~Streams() { tavro::bench::stopServerWhenInterrupted(0); }
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    const fs::path& scratch() const { return folder_.path(); }
    std::string url(const std::string& path) const { return server_->url(path); }
    fs::path fresh(const std::string& name) const {
        const fs::path folder = folder_.path() / "runs" / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

private:
    tavro::bench::ScratchFolder folder_{"tavro-segment-join-bench"};
    std::unique_ptr<tavro::testkit::NginxServer> server_;
};

Streams& streams() {
    static Streams made;
    return made;
}

void raceWithFfmpeg(benchmark::State& state, const std::string& kind, const std::string& path, const std::string& work) {
    try {
        const fs::path scratch = streams().scratch();
        const std::string url = streams().url(path);
        const fs::path out = streams().fresh("out");
        const fs::path jobs = streams().fresh("jobs");
        const fs::path output = out / "movie.mp4";
        // What both sides must deliver: ffmpeg's own copy, made once.
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", url, "-c", "copy", output.string()}, scratch);
        const tavro::bench::StreamPackets expected = tavro::bench::streamPackets(output, scratch);
        fs::remove(output);

        const fs::path ourWork = jobs / "job";
        // Our side prints the file it wrote (a DASH plan's height is part of
        // its name); ffmpeg writes where it is told.
        const auto checkOf = [&](const std::string& side, bool printsPath) {
            return [&, side, printsPath](const std::string& printed) {
                const fs::path made = printsPath ? fs::path(printed.substr(0, printed.find('\n'))) : output;
                if (made.parent_path() != out) throw std::runtime_error(side + " wrote " + made.string());
                const tavro::bench::StreamPackets packets = tavro::bench::streamPackets(made, scratch);
                fs::remove(made);
                if (!fs::is_empty(out) || fs::exists(ourWork)) throw std::runtime_error(side + " left files behind");
                if (packets != expected) throw std::runtime_error(side + "'s MP4 holds other packets than ffmpeg's copy");
            };
        };
        for (auto _ : state) {
            const auto [ours, peer] = tavro::bench::race(
                {tavro::bench::benchProgram("fetch_stream"), kind, url, ourWork.string(), out.string(), "movie"},
                {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", url, "-c", "copy", output.string()}, pairs(),
                scratch, checkOf("fetch_stream", true), checkOf("ffmpeg", false));
            const tavro::bench::RaceFigures figures = tavro::bench::figuresOf(ours, peer);
            state.counters["s"] = figures.ours.median;
            state.counters["ffmpeg_s"] = figures.peer.median;
            state.counters["time_ratio"] = figures.ratio.median;
            state.counters["own_peak_MiB"] = figures.ourOwnMiB.median;
            tavro::bench::printTimeRow(work, "`ffmpeg -i URL -c copy`", figures, pairs(), 0.8);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_Hls1000TsSegmentsToMp4VsFfmpeg(benchmark::State& state) {
    raceWithFfmpeg(state, "hls", "/hls/index.m3u8", "HLS, 1,000 TS segments to MP4");
}
BENCHMARK(BM_Hls1000TsSegmentsToMp4VsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_HlsAes1000TsSegmentsToMp4VsFfmpeg(benchmark::State& state) {
    raceWithFfmpeg(state, "hls", "/aes/index.m3u8", "HLS, 1,000 AES-128 TS segments to MP4");
}
BENCHMARK(BM_HlsAes1000TsSegmentsToMp4VsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Dash1000SegmentsToMp4VsFfmpeg(benchmark::State& state) {
    raceWithFfmpeg(state, "dash", "/dash/manifest.mpd", "DASH, 1,000 video and 1,000 audio segments to MP4");
}
BENCHMARK(BM_Dash1000SegmentsToMp4VsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
