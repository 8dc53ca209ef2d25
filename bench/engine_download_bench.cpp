// The whole download engine against the tools a user would otherwise run, on
// one local nginx (the tests' launcher, files sent by the kernel), each race
// printing its row of the performance table:
//   - 1,000 HLS segments (one video and one audio stream, 1 s each) to one
//     published file, against `ffmpeg -i URL -c copy` (goal: no slower) and
//     `yt-dlp -N 6` (goal: ten times faster);
//   - the same playlist under AES-128, against the same two;
//   - progressive MP4s of about 1 GiB and 4 GiB against `curl -o`, each
//     taken two ways: by the engine's file path (Engine::downloadMedia, as
//     the queue runs it) and by the application's own path for a pasted
//     link (AppModel::enqueuePastedURL, the queue, the engine, the file
//     check and the library). Goals: each at most curl's time, and the
//     application's own memory flat under 32 MiB at both sizes;
//   - the plain playlist and the 1 GiB file once more against the same
//     work on the peer's side: its file, then the thumbnail our engine
//     makes of every finished video (the same ffmpeg command), so the rows
//     above can be read with and without that step.
// Our sides are small programs: engine_download, which runs
// Engine::downloadMedia as the application does (download, join, thumbnail,
// publication), and app_download, which runs the application's model
// without a window; each is started exactly like the peer, through
// /usr/bin/time, and the two alternate over several pairs
// (TAVRO_BENCH_PAIRS, default 3). Memory is given as our program's own
// peak, which it reports itself: /usr/bin/time gives the largest process
// of the tree, which on our side is ffmpeg or ffprobe. Every output is
// checked: the packets of each stream (ffmpeg's streamhash) for HLS, the
// SHA-256 for the files.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/process_race.h"
#include "tests/support/nginx_server.h"

namespace {

namespace fs = std::filesystem;
using tavro::bench::describe;
using tavro::bench::ProcessRun;
using tavro::bench::spreadOf;

constexpr int kSegments = 1000;
constexpr double MiB = 1024.0 * 1024.0;
// The goals of the progressive rows.
constexpr double kProgressiveTimeGoal = 1.0;
constexpr double kOwnMemoryGoalMiB = 32.0;

int pairs() {
    if (const char* value = std::getenv("TAVRO_BENCH_PAIRS")) return std::max(1, std::atoi(value));
    return 3;
}

void run(const std::vector<std::string>& argv, const fs::path& scratch) { tavro::bench::runMeasured(argv, scratch); }

std::string firstWord(const std::string& text) { return text.substr(0, text.find_first_of(" \n")); }

// The server, and the inputs it serves, each made once: 1,000 s of video
// and audio cut into 1 s segments twice (plain and under AES-128), and real
// media for the progressive races, so the engine's thumbnail runs as on a
// user's download: a 10 s clip of noise (about 220 MB) looped without
// re-encoding into files of about 1 GiB and 4 GiB.
class Inputs {
public:
    Inputs() {
        folder_.holdTemporaryFiles();
        const fs::path www = folder_.path() / "www";
        fs::create_directories(www / "hls");
        fs::create_directories(www / "aes");
        server_ = std::make_unique<tavro::testkit::NginxServer>(
            tavro::testkit::NginxOptions{.root = www, .mediaTypes = true, .accessLog = false, .sendfile = true});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
    }
    ~Inputs() { tavro::bench::stopServerWhenInterrupted(0); }
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    const fs::path& scratch() const { return folder_.path(); }
    fs::path www() const { return folder_.path() / "www"; }
    std::string url(const std::string& path) const { return server_->url(path); }

    // Each set of inputs is made when a race first needs it, so a run of
    // only some races (--benchmark_filter) does not wait for the others'.
    void needStreams() {
        if (!streamsMade_) makeStreams(www());
        streamsMade_ = true;
    }
    void needLargeClips() {
        if (!clipsMade_) makeLargeClips(www());
        clipsMade_ = true;
    }

    // A fresh, empty folder for the outputs of one side.
    fs::path freshFolder(const std::string& name) const {
        const fs::path folder = folder_.path() / "runs" / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

private:
    void makeStreams(const fs::path& www) const {
        const fs::path source = folder_.path() / "source.mp4";
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f",
             "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", std::to_string(kSegments), "-c:v", "libx264",
             "-preset", "ultrafast", "-b:v", "600k", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt",
             "yuv420p", "-c:a", "aac", "-b:a", "64k", source.string()},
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
        fs::remove(source);
    }

    // 10 s of noise (about 220 MB) looped without re-encoding: 5 times for
    // about 1 GiB, 19 times for about 4 GiB.
    void makeLargeClips(const fs::path& www) const {
        const fs::path loop = folder_.path() / "loop.mp4";
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-t", "10",
             "-vf", "noise=alls=60:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt",
             "yuv420p", "-movflags", "+faststart", loop.string()},
            folder_.path());
        for (const auto& [name, loops] : {std::pair<const char*, int>{"big.mp4", 4}, {"huge.mp4", 18}}) {
            run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", std::to_string(loops), "-i", loop.string(),
                 "-c", "copy", "-movflags", "+faststart", (www / name).string()},
                folder_.path());
        }
        fs::remove(loop);
    }

    tavro::bench::ScratchFolder folder_{"tavro-engine-bench"};
    std::unique_ptr<tavro::testkit::NginxServer> server_;
    bool streamsMade_ = false;
    bool clipsMade_ = false;
};

Inputs& inputs() {
    static Inputs made;
    return made;
}

// The packets of every stream, hashed: equal when two files hold the same
// media whatever their containers' bookkeeping.
std::string streamHashes(const fs::path& file) {
    return tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0", "-c",
                                      "copy", "-f", "streamhash", "-hash", "md5", "-"},
                                     inputs().scratch())
        .output;
}

// The SHA-256 of a file, read by sha256sum so a large file costs this
// process no memory.
std::string fileDigest(const fs::path& file) {
    return firstWord(tavro::bench::runMeasured({"sha256sum", file.string()}, inputs().scratch()).output);
}

fs::path onlyFile(const fs::path& folder, const std::string& extension) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension) return entry.path();
    }
    throw std::runtime_error("no " + extension + " output in " + folder.string());
}

void emptyFolder(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

// A program's one-line report: `count` numbers, then the file it made.
std::pair<std::vector<double>, fs::path> parseFigures(const std::string& output, std::size_t count) {
    std::istringstream in(output);
    std::vector<double> numbers(count);
    for (double& number : numbers) in >> number;
    std::string path;
    if (in) std::getline(in >> std::ws, path);
    if (path.empty()) throw std::runtime_error("unexpected report: " + output);
    return {numbers, path};
}

// Our program's report: "<fetch seconds> <rest seconds> <own peak MiB>
// <own private peak MiB> <published file>".
struct OurReport {
    double fetchSeconds = 0;
    double restSeconds = 0;
    double ownPeakMiB = 0;
    double privatePeakMiB = 0;
    fs::path media;
};

OurReport parseReport(const std::string& output) {
    const auto [numbers, media] = parseFigures(output, 4);
    return OurReport{numbers[0], numbers[1], numbers[2], numbers[3], media};
}

std::vector<std::string> ourCommand(const std::string& kind, const std::string& url, const fs::path& out,
                                    const fs::path& scratchRoot) {
    return {tavro::bench::benchProgram("engine_download"), kind, url, out.string(), scratchRoot.string()};
}

// The thumbnail command our engine runs on a finished video, so that a
// peer can be asked for the same work: the peer's file, then its picture.
std::string thumbnailCommand(const fs::path& media, const fs::path& picture) {
    return "ffmpeg -nostdin -v error -y -ss 1 -i '" + media.string() +
           "' -frames:v 1 -vf scale=320:-2 -q:v 5 '" + picture.string() + "'";
}

struct Race {
    std::vector<ProcessRun> ours;
    std::vector<ProcessRun> peer;
    // Our program's own split of each timed run (the untimed first run that
    // warms the caches is dropped).
    std::vector<double> fetch;
    std::vector<double> rest;

    void dropWarmUp() {
        if (!fetch.empty()) fetch.erase(fetch.begin());
        if (!rest.empty()) rest.erase(rest.begin());
    }

    tavro::bench::Spread timeRatio() const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i].seconds / peer[i].seconds);
        return spreadOf(ratios);
    }
    static tavro::bench::Spread seconds(const std::vector<ProcessRun>& runs) {
        std::vector<double> values;
        for (const auto& r : runs) values.push_back(r.seconds);
        return spreadOf(values);
    }
};

// Ours against one peer on one HLS playlist; every output must hold the
// packets of `expected`.
Race raceHls(const std::string& url, const std::vector<std::string>& peer, const fs::path& peerOut,
             const std::string& expected) {
    const fs::path ourOut = inputs().freshFolder("ours");
    const fs::path ourScratch = inputs().freshFolder("ours-scratch");
    Race race;
    const auto ourCheck = [&](const std::string& output) {
        const OurReport report = parseReport(output);
        if (streamHashes(report.media) != expected) throw std::runtime_error("our output differs");
        (void)onlyFile(ourOut, ".jpg");  // and its thumbnail beside it
        race.fetch.push_back(report.fetchSeconds);
        race.rest.push_back(report.restSeconds);
        emptyFolder(ourOut);
    };
    const auto peerCheck = [&](const std::string&) {
        if (streamHashes(onlyFile(peerOut, ".mp4")) != expected) throw std::runtime_error(peer.front() + "'s output differs");
        if (peer.front() == "sh") (void)onlyFile(peerOut, ".jpg");  // the thumbnail too, for the same work
        emptyFolder(peerOut);
    };
    std::tie(race.ours, race.peer) = tavro::bench::race(ourCommand("hls", url, ourOut, ourScratch), peer, pairs(),
                                                        inputs().scratch(), ourCheck, peerCheck);
    race.dropWarmUp();
    return race;
}

std::string verdict(double value, double goal) {
    if (value <= goal) return "met";
    char text[64];
    std::snprintf(text, sizeof text, "not met: %.2f over", value - goal);
    return text;
}

void benchHls(benchmark::State& state, const std::string& set, const std::string& work) {
    try {
        inputs().needStreams();
        const std::string url = inputs().url("/" + set + "/index.m3u8");
        // What every side must deliver: ffmpeg's own copy into MP4.
        const fs::path reference = inputs().freshFolder("reference") / "reference.mp4";
        run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", url, "-c", "copy", reference.string()},
            inputs().scratch());
        const std::string expected = streamHashes(reference);
        if (expected.empty()) throw std::runtime_error("no reference streams");

        Race ffmpeg, ytdlp, sameWork;
        for (auto _ : state) {
            const fs::path ffmpegOut = inputs().freshFolder("ffmpeg");
            ffmpeg = raceHls(url,
                             {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", url, "-c", "copy",
                              (ffmpegOut / "out.mp4").string()},
                             ffmpegOut, expected);
            // The same work on both sides: ffmpeg's copy, then the thumbnail
            // our engine makes of every finished video.
            const fs::path pairOut = inputs().freshFolder("ffmpeg-thumbnail");
            sameWork = raceHls(url,
                               {"sh", "-c",
                                "ffmpeg -nostdin -v error -y -i '" + url + "' -c copy '" +
                                    (pairOut / "out.mp4").string() + "' && " +
                                    thumbnailCommand(pairOut / "out.mp4", pairOut / "out.jpg")},
                               pairOut, expected);
            const fs::path ytdlpOut = inputs().freshFolder("ytdlp");
            ytdlp = raceHls(url,
                            {"yt-dlp", "-q", "--no-progress", "-N", "6", "--no-part", "--force-overwrites", "-o",
                             (ytdlpOut / "out.%(ext)s").string(), url},
                            ytdlpOut, expected);
        }
        const auto vsFfmpeg = ffmpeg.timeRatio();
        const auto vsYtdlp = ytdlp.timeRatio();
        state.counters["s"] = Race::seconds(ffmpeg.ours).median;
        state.counters["ratio_vs_ffmpeg"] = vsFfmpeg.median;
        state.counters["ratio_vs_ytdlp"] = vsYtdlp.median;
        tavro::bench::printTableHead();
        std::printf("| %s | %s s | ffmpeg %s s | %s | ≤ 1.00: %s |\n", work.c_str(),
                    describe(Race::seconds(ffmpeg.ours), 2).c_str(), describe(Race::seconds(ffmpeg.peer), 2).c_str(),
                    describe(vsFfmpeg, 2).c_str(), verdict(vsFfmpeg.median, 1.0).c_str());
        std::printf("| %s | %s s | yt-dlp -N 6 %s s | %s | ≤ 0.10: %s |\n", work.c_str(),
                    describe(Race::seconds(ytdlp.ours), 2).c_str(), describe(Race::seconds(ytdlp.peer), 2).c_str(),
                    describe(vsYtdlp, 3).c_str(), verdict(vsYtdlp.median, 0.1).c_str());
        const auto vsSameWork = sameWork.timeRatio();
        std::printf("| %s and its thumbnail (the same work) | %s s | ffmpeg, then its thumbnail %s s | %s | ≤ 1.00: %s |\n",
                    work.c_str(), describe(Race::seconds(sameWork.ours), 2).c_str(),
                    describe(Race::seconds(sameWork.peer), 2).c_str(), describe(vsSameWork, 2).c_str(),
                    verdict(vsSameWork.median, 1.0).c_str());
        state.counters["ratio_vs_ffmpeg_same_work"] = vsSameWork.median;
        std::vector<double> fetch = ffmpeg.fetch, rest = ffmpeg.rest;
        fetch.insert(fetch.end(), ytdlp.fetch.begin(), ytdlp.fetch.end());
        rest.insert(rest.end(), ytdlp.rest.begin(), ytdlp.rest.end());
        std::printf("(median (lowest–highest) of %d alternating pairs per peer; ratio: our time over the peer's per "
                    "pair; of our time, the fetch took %s s and the join, thumbnail and publication %s s)\n",
                    pairs(), describe(spreadOf(fetch), 2).c_str(), describe(spreadOf(rest), 2).c_str());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_Hls1000SegmentsVsFfmpegAndYtDlp(benchmark::State& state) {
    benchHls(state, "hls", "1,000 HLS segments to one file");
}
void BM_HlsAes1000SegmentsVsFfmpegAndYtDlp(benchmark::State& state) {
    benchHls(state, "aes", "1,000 AES-128 HLS segments to one file");
}

// The application's report: "<own peak MiB> <own private peak MiB> <saved
// file>".
struct AppReport {
    double ownPeakMiB = 0;
    double privatePeakMiB = 0;
    fs::path media;
};

AppReport parseAppReport(const std::string& output) {
    const auto [numbers, media] = parseFigures(output, 2);
    return AppReport{numbers[0], numbers[1], media};
}

std::string memoryVerdict(const tavro::bench::Spread& peak) {
    if (peak.high < kOwnMemoryGoalMiB) return "met";
    char text[64];
    std::snprintf(text, sizeof text, "not met: %.1f MiB at most", peak.high);
    return text;
}

// One progressive file raced against curl by both of our paths; with
// `sameWork`, the engine's path once more against curl and the thumbnail.
void benchProgressive(benchmark::State& state, const std::string& name, bool sameWork) {
    try {
        inputs().needLargeClips();
        const fs::path served = inputs().www() / name;
        const std::string url = inputs().url("/" + name);
        const std::string digest = fileDigest(served);
        const double servedMiB = static_cast<double>(fs::file_size(served)) / MiB;
        const fs::path ourOut = inputs().freshFolder("ours");
        const fs::path ourScratch = inputs().freshFolder("ours-scratch");
        const fs::path appHome = inputs().freshFolder("app-home");
        const fs::path curlOut = inputs().freshFolder("curl");
        const std::vector<std::string> curl = {"curl", "-s", "-o", (curlOut / name).string(), url};
        const auto curlCheck = [&](const std::string&) {
            if (fileDigest(curlOut / name) != digest) throw std::runtime_error("curl's file differs");
            emptyFolder(curlOut);
        };

        Race engine, app, withThumbnail;
        std::vector<double> enginePeaks, appPeaks, enginePrivate, appPrivate;
        for (auto _ : state) {
            const auto engineCheck = [&](Race* into, std::vector<double>* peaks, std::vector<double>* privates) {
                return [&, into, peaks, privates](const std::string& output) {
                    const OurReport report = parseReport(output);
                    if (fileDigest(report.media) != digest) throw std::runtime_error("our file differs from the source");
                    (void)onlyFile(ourOut, ".jpg");  // and its thumbnail beside it
                    into->fetch.push_back(report.fetchSeconds);
                    into->rest.push_back(report.restSeconds);
                    if (peaks) peaks->push_back(report.ownPeakMiB);
                    if (privates) privates->push_back(report.privatePeakMiB);
                    emptyFolder(ourOut);
                };
            };
            std::tie(engine.ours, engine.peer) =
                tavro::bench::race(ourCommand("progressive", url, ourOut, ourScratch), curl, pairs(),
                                   inputs().scratch(), engineCheck(&engine, &enginePeaks, &enginePrivate), curlCheck);
            engine.dropWarmUp();
            enginePeaks.erase(enginePeaks.begin());
            enginePrivate.erase(enginePrivate.begin());

            // The application's path: a fresh home for every run, as a
            // first download of the link would find it.
            const auto appCheck = [&](const std::string& output) {
                const AppReport report = parseAppReport(output);
                if (fileDigest(report.media) != digest) throw std::runtime_error("the application's file differs");
                appPeaks.push_back(report.ownPeakMiB);
                appPrivate.push_back(report.privatePeakMiB);
                emptyFolder(appHome);
            };
            std::tie(app.ours, app.peer) =
                tavro::bench::race({tavro::bench::benchProgram("app_download"), url, appHome.string()}, curl, pairs(),
                                   inputs().scratch(), appCheck, curlCheck);
            appPeaks.erase(appPeaks.begin());
            appPrivate.erase(appPrivate.begin());

            if (sameWork) {
                // The same work on both sides: curl's file, then the
                // thumbnail our engine makes of every finished video.
                const auto pairCheck = [&](const std::string&) {
                    if (fileDigest(curlOut / name) != digest) throw std::runtime_error("curl's file differs");
                    (void)onlyFile(curlOut, ".jpg");
                    emptyFolder(curlOut);
                };
                std::tie(withThumbnail.ours, withThumbnail.peer) = tavro::bench::race(
                    ourCommand("progressive", url, ourOut, ourScratch),
                    {"sh", "-c",
                     "curl -s -o '" + (curlOut / name).string() + "' '" + url + "' && " +
                         thumbnailCommand(curlOut / name, curlOut / "thumbnail.jpg")},
                    pairs(), inputs().scratch(), engineCheck(&withThumbnail, nullptr, nullptr), pairCheck);
                withThumbnail.dropWarmUp();
            }
        }
        std::vector<double> curlPeaks;
        for (const auto& r : engine.peer) curlPeaks.push_back(r.peakMiB);
        const auto engineRatio = engine.timeRatio();
        const auto appRatio = app.timeRatio();
        const auto enginePeak = spreadOf(enginePeaks);
        const auto appPeak = spreadOf(appPeaks);
        state.counters["engine_s"] = Race::seconds(engine.ours).median;
        state.counters["engine_ratio_vs_curl"] = engineRatio.median;
        state.counters["app_s"] = Race::seconds(app.ours).median;
        state.counters["app_ratio_vs_curl"] = appRatio.median;
        state.counters["engine_own_peak_MiB"] = enginePeak.median;
        state.counters["app_own_peak_MiB"] = appPeak.median;

        tavro::bench::printTableHead();
        std::printf("| progressive MP4 of %.0f MiB, the engine's file path | %s s, own %s MiB (private %s) | curl %s s, "
                    "%s MiB | %s | ≤ %.2f: %s; own memory < %.0f MiB: %s |\n",
                    servedMiB, describe(Race::seconds(engine.ours), 2).c_str(), describe(enginePeak, 1).c_str(),
                    describe(spreadOf(enginePrivate), 1).c_str(),
                    describe(Race::seconds(engine.peer), 2).c_str(), describe(spreadOf(curlPeaks), 1).c_str(),
                    describe(engineRatio, 2).c_str(), kProgressiveTimeGoal,
                    verdict(engineRatio.median, kProgressiveTimeGoal).c_str(), kOwnMemoryGoalMiB,
                    memoryVerdict(enginePeak).c_str());
        std::printf("| progressive MP4 of %.0f MiB, the application's path (a pasted link) | %s s, own %s MiB (private "
                    "%s) | curl %s s | %s | ≤ %.2f: %s; own memory < %.0f MiB: %s |\n",
                    servedMiB, describe(Race::seconds(app.ours), 2).c_str(), describe(appPeak, 1).c_str(),
                    describe(spreadOf(appPrivate), 1).c_str(),
                    describe(Race::seconds(app.peer), 2).c_str(), describe(appRatio, 2).c_str(), kProgressiveTimeGoal,
                    verdict(appRatio.median, kProgressiveTimeGoal).c_str(), kOwnMemoryGoalMiB,
                    memoryVerdict(appPeak).c_str());
        if (sameWork) {
            const auto sameWorkRatio = withThumbnail.timeRatio();
            state.counters["engine_ratio_vs_curl_same_work"] = sameWorkRatio.median;
            std::printf("| progressive MP4 of %.0f MiB and its thumbnail (the same work) | %s s | curl, then the "
                        "thumbnail %s s | %s | ≤ %.2f: %s |\n",
                        servedMiB, describe(Race::seconds(withThumbnail.ours), 2).c_str(),
                        describe(Race::seconds(withThumbnail.peer), 2).c_str(), describe(sameWorkRatio, 2).c_str(),
                        kProgressiveTimeGoal, verdict(sameWorkRatio.median, kProgressiveTimeGoal).c_str());
        }
        std::printf("(median (lowest–highest) of %d alternating pairs per race; ratio: our time over curl's per pair; "
                    "own memory: our program's resident peak, apart from the ffmpeg and ffprobe it runs (private: its "
                    "anonymous memory, without the libraries' pages); of the engine's time, "
                    "the fetch took %s s and the move, thumbnail and publication %s s)\n",
                    pairs(), describe(spreadOf(engine.fetch), 2).c_str(), describe(spreadOf(engine.rest), 2).c_str());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_Progressive1GiBVsCurl(benchmark::State& state) { benchProgressive(state, "big.mp4", true); }
void BM_Progressive4GiBVsCurl(benchmark::State& state) { benchProgressive(state, "huge.mp4", false); }

BENCHMARK(BM_Hls1000SegmentsVsFfmpegAndYtDlp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HlsAes1000SegmentsVsFfmpegAndYtDlp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Progressive1GiBVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Progressive4GiBVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
