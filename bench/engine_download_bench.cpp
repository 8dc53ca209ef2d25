// The whole download engine against the tools a user would otherwise run, on
// one local nginx, in one run:
//   - 1,000 HLS segments (one video and audio stream, 1 s each) to one
//     published file, against `ffmpeg -i URL -c copy` and `yt-dlp -N 6`;
//     goals: no slower than ffmpeg, ten times faster than yt-dlp;
//   - the same playlist under AES-128;
//   - a progressive MP4 of about 1 GiB against `curl -o`; goals: within 1.1 of
//     curl's time, and peak memory that does not grow with the file (the same
//     for a file of about 130 MB).
// Our side is this program started again (exec'd like the peers, with the
// job in its environment), running Engine::downloadMedia as the application
// would: probe-free download, join, thumbnail, publication. Every run is a
// fresh process timed by /usr/bin/time (wall time and peak resident memory);
// ours and the peers alternate which goes first, each race is run several
// times, and the median and spread of the ratio peer time / our time is
// printed (above 1: we are faster). Every output is checked: the packets of
// each stream (ffmpeg's streamhash) for HLS, the SHA-256 for the file.
// TAVRO_BENCH_ROUNDS sets the number of races (default 3).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/util/crypto.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kChildVariable = "TAVRO_ENGINE_BENCH_JOB";
// Where the child writes how long its fetch took and how long the rest
// (join, thumbnail, publication): "<fetch seconds> <rest seconds>".
constexpr const char* kPhasesVariable = "TAVRO_ENGINE_BENCH_PHASES";
constexpr int kSegments = 1000;
constexpr std::int64_t MiB = 1024 * 1024;

// ---- our side: run again as a child, one job from the environment --------

// "<kind>\n<url>\n<output folder>\n<scratch root>"
int runJob(const std::string& spec) {
    std::istringstream in(spec);
    std::string kind, url, out, scratch;
    std::getline(in, kind);
    std::getline(in, url);
    std::getline(in, out);
    std::getline(in, scratch);
    try {
        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(
            tavro::HTTPSessionConfiguration{},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        services.remuxer = std::make_shared<tavro::FFmpegRemuxer>("/usr/bin/ffmpeg");
        services.scratchRoot = scratch;
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
        const tavro::Engine engine(std::move(services));
        tavro::CaptureJob job;
        job.jobId = "bench-" + tavro::makeUuid();
        job.kind = kind == "hls" ? tavro::MediaKind::hls : tavro::MediaKind::progressive;
        job.pageTitle = "bench";
        job.source.url = url;
        job.selection = tavro::Selection{};
        const auto start = Clock::now();
        auto fetched = start;
        engine.downloadMedia(job, out, std::nullopt, [&](const tavro::ProgressUpdate& update) {
            // The last report of the fetch: every segment, or every byte.
            const bool segmentsDone = update.segmentsTotal > 1 && update.segmentsDone == update.segmentsTotal;
            const bool bytesDone = update.totalBytes > 0 && update.bytes == update.totalBytes;
            if (segmentsDone || bytesDone) fetched = Clock::now();
        });
        const auto end = Clock::now();
        if (const char* phases = std::getenv(kPhasesVariable)) {
            std::ofstream(phases) << std::chrono::duration<double>(fetched - start).count() << " "
                                  << std::chrono::duration<double>(end - fetched).count() << "\n";
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine download failed: %s\n", error.what());
        return 1;
    }
}

const bool kRanAsChild = [] {
    const char* spec = std::getenv(kChildVariable);
    if (!spec) return false;
    std::_Exit(runJob(spec));
}();

// ---- processes ------------------------------------------------------------

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The SHA-256 of a file, read by sha256sum so a large file costs this
// process no memory.
std::string fileDigest(const fs::path& file);

std::string selfExecutable() { return fs::read_symlink("/proc/self/exe").string(); }

struct Run {
    double seconds = 0;
    double peakMiB = 0;
};

// Wall time and peak resident memory of one program, under /usr/bin/time so
// that the figure is the program's own (a child of this process would carry
// this process's high-water mark over exec).
Run timed(const std::vector<std::string>& command, const std::vector<std::string>& extraEnvironment = {},
          bool quiet = true) {
    char report[] = "/tmp/tavro-engine-bench-time-XXXXXX";
    const int fd = mkstemp(report);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", report};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = extraEnvironment;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Run run{std::chrono::duration<double>(Clock::now() - start).count(), 0};
    const std::string memory = readFile(report);
    unlink(report);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
    // GNU time prints "Command exited..." lines first when a program fails;
    // the last line is the figure.
    const auto last = memory.find_last_of('\n', memory.size() >= 2 ? memory.size() - 2 : 0);
    run.peakMiB = std::stod(last == std::string::npos ? memory : memory.substr(last + 1)) / 1024.0;
    return run;
}

void mustRun(const std::vector<std::string>& command) {
    timed(command, {}, false);
}

std::string output(const std::vector<std::string>& command) {
    char file[] = "/tmp/tavro-engine-bench-out-XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0) throw std::runtime_error("mkstemp");
    pid_t pid = 0;
    std::vector<std::string> argv = command;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string text = readFile(file);
    unlink(file);
    return text;
}

std::string fileDigest(const fs::path& file) {
    const std::string line = output({"sha256sum", file.string()});
    return line.substr(0, line.find(' '));
}

// ---- the server -----------------------------------------------------------

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

class BenchServer {
public:
    BenchServer() {
        char pattern[] = "/tmp/tavro-engine-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        const fs::path www = dir_ / "www";
        fs::create_directories(www / "hls");
        fs::create_directories(www / "aes");
        fs::create_directories(dir_ / "tmp");
        makeStreams(www);
        makeLargeClips(www);

        port_ = freeLoopbackPort();
        const auto d = dir_.string();
        std::ofstream conf(dir_ / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 512; }\n"
             << "http {\n access_log off;\n sendfile on;\n keepalive_requests 100000;\n"
             << " client_body_temp_path " << d << "/tmp;\n proxy_temp_path " << d << "/tmp;\n"
             << " fastcgi_temp_path " << d << "/tmp;\n uwsgi_temp_path " << d << "/tmp;\n"
             << " scgi_temp_path " << d << "/tmp;\n"
             << " types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/mp4 mp4; }\n"
             << " default_type application/octet-stream;\n"
             << " server { listen 127.0.0.1:" << port_ << "; root " << d << "/www; }\n}\n";
        conf.close();
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 250 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!accepts(port_)) throw std::runtime_error("nginx did not start");
    }
    ~BenchServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    fs::path dir() const { return dir_; }
    fs::path www() const { return dir_ / "www"; }

    // A fresh, empty folder for one run's output.
    fs::path freshFolder(const std::string& name) const {
        const fs::path folder = dir_ / "runs" / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

private:
    // 1,000 s of video and audio, cut into 1 s segments twice: plain and
    // under AES-128.
    static void makeStreams(const fs::path& www) {
        const fs::path source = www / "source.mp4";
        mustRun({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                 std::to_string(kSegments), "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "600k", "-g", "25",
                 "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k",
                 source.string()});
        std::ofstream(www / "aes" / "key.bin", std::ios::binary) << std::string("0123456789abcdef");
        std::ofstream(www / "keyinfo") << "key.bin\n" << (www / "aes" / "key.bin").string() << "\n";
        for (const std::string set : {"hls", "aes"}) {
            std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source.string(),
                                             "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                                             "-hls_segment_filename", (www / set / "s%04d.ts").string()};
            if (set == "aes") argv.insert(argv.end(), {"-hls_key_info_file", (www / "keyinfo").string()});
            argv.push_back((www / set / "index.m3u8").string());
            mustRun(argv);
        }
    }

    // Real media, so the engine's thumbnail runs as on a user's download: a
    // 10 s clip of noise (about 220 MB) looped without re-encoding into a
    // file of about 1 GiB, and a 6 s clip of about 130 MB.
    static void makeLargeClips(const fs::path& www) {
        const auto clip = [&](const fs::path& file, int seconds) {
            mustRun({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=1280x720:rate=25", "-t", std::to_string(seconds), "-vf", "noise=alls=60:allf=t",
                     "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", "-movflags",
                     "+faststart", file.string()});
        };
        clip(www / "loop.mp4", 10);
        mustRun({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "4", "-i",
                 (www / "loop.mp4").string(), "-c", "copy", "-movflags", "+faststart", (www / "big.mp4").string()});
        fs::remove(www / "loop.mp4");
        clip(www / "small.mp4", 6);
    }

    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

BenchServer& server() {
    static BenchServer instance;
    return instance;
}

// ---- the races ------------------------------------------------------------

int rounds() {
    if (const char* value = std::getenv("TAVRO_BENCH_ROUNDS")) return std::max(1, std::atoi(value));
    return 3;
}

fs::path onlyFile(const fs::path& folder, const std::string& extension) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == extension) return entry.path();
    }
    throw std::runtime_error("no " + extension + " output in " + folder.string());
}

struct Phases {
    std::vector<double> fetch;
    std::vector<double> rest;
};

Run ours(const std::string& kind, const std::string& url, const fs::path& out, Phases* phases = nullptr) {
    const std::string spec = kind + "\n" + url + "\n" + out.string() + "\n" + (out / ".." / "scratch").string();
    const fs::path phaseFile = out.parent_path() / "phases.txt";
    const Run run = timed({selfExecutable()}, {std::string(kChildVariable) + "=" + spec,
                                               std::string(kPhasesVariable) + "=" + phaseFile.string()});
    if (phases) {
        std::ifstream in(phaseFile);
        double fetch = 0, rest = 0;
        in >> fetch >> rest;
        phases->fetch.push_back(fetch);
        phases->rest.push_back(rest);
    }
    return run;
}

// The packets of every stream, hashed: equal when two files hold the same
// media whatever their containers' bookkeeping.
std::string streamHashes(const fs::path& file) {
    return output({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0", "-c", "copy", "-f", "streamhash",
                   "-hash", "md5", "-"});
}

struct Summary {
    double median = 0;
    double lowest = 0;
    double highest = 0;
};

Summary summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void report(benchmark::State& state, const std::string& race, const std::string& peer, const std::vector<double>& ourSeconds,
            const std::vector<double>& peerSeconds) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ourSeconds.size(); ++i) ratios.push_back(peerSeconds[i] / ourSeconds[i]);
    const Summary ratio = summarise(ratios);
    state.counters[peer + "_s"] = summarise(peerSeconds).median;
    state.counters["ratio_vs_" + peer] = ratio.median;
    state.counters["ratio_vs_" + peer + "_min"] = ratio.lowest;
    state.counters["ratio_vs_" + peer + "_max"] = ratio.highest;
    std::printf("%s: %s %.2fs, ours %.2fs; speed ratio %s/ours median %.2f (%.2f .. %.2f) over %zu races\n",
                race.c_str(), peer.c_str(), summarise(peerSeconds).median, summarise(ourSeconds).median,
                peer.c_str(), ratio.median, ratio.lowest, ratio.highest, ratios.size());
}

void raceHls(benchmark::State& state, const std::string& set, const std::string& race) {
    const std::string url = server().url("/" + set + "/index.m3u8");
    std::vector<double> mine, ffmpeg, ytdlp;
    Phases phases;
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            const fs::path oursOut = server().freshFolder("ours/out");
            const fs::path ffmpegOut = server().freshFolder("ffmpeg");
            const fs::path ytdlpOut = server().freshFolder("ytdlp");
            server().freshFolder("ours/scratch");
            const auto runOurs = [&] { mine.push_back(ours("hls", url, oursOut, &phases).seconds); };
            const auto runFfmpeg = [&] {
                ffmpeg.push_back(timed({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-c", "copy",
                                        (ffmpegOut / "out.mp4").string()})
                                     .seconds);
            };
            const auto runYtdlp = [&] {
                ytdlp.push_back(timed({"yt-dlp", "-q", "--no-progress", "-N", "6", "--no-part", "-o",
                                       (ytdlpOut / "out.%(ext)s").string(), url})
                                    .seconds);
            };
            // Who goes first alternates, so a warm cache favours no one.
            if (round % 2 == 0) {
                runOurs();
                runFfmpeg();
                runYtdlp();
            } else {
                runYtdlp();
                runFfmpeg();
                runOurs();
            }
            const std::string mineHash = streamHashes(onlyFile(oursOut, ".mp4"));
            if (mineHash.empty() || mineHash != streamHashes(ffmpegOut / "out.mp4") ||
                mineHash != streamHashes(onlyFile(ytdlpOut, ".mp4"))) {
                state.SkipWithError("the outputs differ");
                return;
            }
        }
    }
    state.counters["ours_s"] = summarise(mine).median;
    state.counters["ours_fetch_s"] = summarise(phases.fetch).median;
    state.counters["ours_join_thumbnail_s"] = summarise(phases.rest).median;
    std::printf("%s: ours fetched in %.2fs, then joined, made a thumbnail and published in %.2fs (medians)\n",
                race.c_str(), summarise(phases.fetch).median, summarise(phases.rest).median);
    report(state, race, "ffmpeg", mine, ffmpeg);
    report(state, race, "ytdlp", mine, ytdlp);
}

void BM_Hls1000SegmentsVsFfmpegAndYtDlp(benchmark::State& state) { raceHls(state, "hls", "1,000 HLS segments"); }
void BM_HlsAes1000SegmentsVsFfmpegAndYtDlp(benchmark::State& state) { raceHls(state, "aes", "1,000 HLS segments under AES-128"); }

void BM_Progressive1GiBVsCurl(benchmark::State& state) {
    std::vector<double> mine, curl;
    Phases phases;
    double ourPeak = 0, curlPeak = 0, ourSmallPeak = 0;
    const std::string sourceDigest = fileDigest(server().www() / "big.mp4");
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            const fs::path oursOut = server().freshFolder("ours/out");
            server().freshFolder("ours/scratch");
            const fs::path curlOut = server().freshFolder("curl");
            const auto runOurs = [&] {
                const Run run = ours("progressive", server().url("/big.mp4"), oursOut, &phases);
                mine.push_back(run.seconds);
                ourPeak = std::max(ourPeak, run.peakMiB);
            };
            const auto runCurl = [&] {
                const Run run = timed({"curl", "-s", "-o", (curlOut / "big.mp4").string(), server().url("/big.mp4")});
                curl.push_back(run.seconds);
                curlPeak = std::max(curlPeak, run.peakMiB);
            };
            if (round % 2 == 0) {
                runOurs();
                runCurl();
            } else {
                runCurl();
                runOurs();
            }
            if (round == 0 && (fileDigest(onlyFile(oursOut, ".mp4")) != sourceDigest ||
                               fileDigest(curlOut / "big.mp4") != sourceDigest)) {
                state.SkipWithError("an output differs from the source");
                return;
            }
        }
        const fs::path smallOut = server().freshFolder("ours/out");
        server().freshFolder("ours/scratch");
        ourSmallPeak = ours("progressive", server().url("/small.mp4"), smallOut).peakMiB;
    }
    state.counters["ours_s"] = summarise(mine).median;
    std::printf("1 GiB progressive file: ours fetched in %.2fs, then moved and published in %.2fs (medians)\n",
                summarise(phases.fetch).median, summarise(phases.rest).median);
    report(state, "1 GiB progressive file", "curl", mine, curl);
    state.counters["ours_peak_MiB_1GiB"] = ourPeak;
    state.counters["ours_peak_MiB_128MiB"] = ourSmallPeak;
    state.counters["curl_peak_MiB"] = curlPeak;
    std::printf("1 GiB progressive file (%.0f MiB): peak memory ours %.1f MiB, %.1f MiB for a %.0f MiB file; curl "
                "%.1f MiB\n",
                static_cast<double>(fs::file_size(server().www() / "big.mp4")) / MiB, ourPeak, ourSmallPeak,
                static_cast<double>(fs::file_size(server().www() / "small.mp4")) / MiB, curlPeak);
}

BENCHMARK(BM_Hls1000SegmentsVsFfmpegAndYtDlp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HlsAes1000SegmentsVsFfmpegAndYtDlp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Progressive1GiBVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
