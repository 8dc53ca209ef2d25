// Speed and memory of the HLS reader, planner and AES-128 decryption, side by
// side with the tools a user would otherwise reach for on the same input:
//  - reading and planning a 100,000-segment playlist against ffprobe opening
//    the same file (wall time and peak resident memory of a fresh process);
//  - decrypting 1 GiB in 2 MiB segments against `openssl enc -d -aes-128-cbc`
//    decrypting 1 GiB.
// Each benchmark prints its ratio as a counter (below 1 means we are faster
// or smaller).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/crypto/aes128_identity.h"
#include "core/hls/hls_parser.h"
#include "core/hls/segment_planner.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSegments = 100000;
constexpr std::size_t kSegmentBytes = std::size_t{2} << 20;
constexpr std::size_t kTotalBytes = std::size_t{1} << 30;
constexpr const char* kChildVariable = "TAVRO_HLS_BENCH_CHILD";
const std::vector<std::uint8_t> kKey(16, 0x2B);
const std::vector<std::uint8_t> kIV(16, 0x01);

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void parseAndPlan(const std::string& text) {
    const tavro::Url base = *tavro::Url::parse("https://bench.example/v/index.m3u8");
    const auto playlist = tavro::HlsParser::parse(text, base);
    const auto plan = tavro::SegmentPlanner::planHLS(std::nullopt, std::get<tavro::HlsMedia>(playlist),
                                                     std::nullopt, tavro::Selection{}, base);
    benchmark::DoNotOptimize(plan);
}

// Run as a child of this very program (see measureProcess), the parse of one
// playlist in a fresh process whose peak memory is then comparable with a
// peer tool's.
const bool kRanAsChild = [] {
    const char* file = std::getenv(kChildVariable);
    if (!file) return false;
    parseAndPlan(readFile(file));
    std::_Exit(0);
}();

struct ProcessCost {
    double seconds = 0;
    double peakMiB = 0;
};

// Wall time and peak resident memory of one run. The memory comes from
// /usr/bin/time: a child spawned straight from this process would report this
// process's own high-water mark, which the kernel carries over at exec.
ProcessCost measureProcess(const std::vector<std::string>& command, const std::vector<std::string>& env) {
    char pattern[] = "/tmp/tavro-hls-time-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", pattern};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw std::runtime_error("cannot start " + command[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string report = readFile(pattern);
    unlink(pattern);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command[0] + " failed");
    return {seconds, std::stod(report) / 1024.0};
}

std::string selfExecutable() {
    std::error_code error;
    const auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find this program");
    return path.string();
}

ProcessCost median(std::vector<ProcessCost> runs) {
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
}

struct PlaylistFixture {
    fs::path dir;
    fs::path playlist;
    std::string text;

    PlaylistFixture() {
        char pattern[] = "/tmp/tavro-hls-bench-XXXXXX";
        dir = mkdtemp(pattern);
        // One real segment referenced by every line: ffprobe opens the first
        // segment after reading the playlist, as a download would.
        const auto segment = (dir / "seg.ts").string();
        measureProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25:duration=1",
                        "-c:v", "libx264", "-f", "mpegts", segment},
                       {});
        text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
               "#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (std::size_t i = 0; i < kSegments; ++i) text += "#EXTINF:1.000000,\nseg.ts\n";
        text += "#EXT-X-ENDLIST\n";
        playlist = dir / "index.m3u8";
        std::ofstream(playlist, std::ios::binary) << text;
    }
    ~PlaylistFixture() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void BM_ParseAndPlan100kSegmentsVsFfprobe(benchmark::State& state) {
    static PlaylistFixture fixture;
    for (auto _ : state) parseAndPlan(fixture.text);

    std::vector<ProcessCost> ours;
    std::vector<ProcessCost> peer;
    for (int i = 0; i < 5; ++i) {
        ours.push_back(measureProcess({selfExecutable()},
                                      {std::string(kChildVariable) + "=" + fixture.playlist.string()}));
        peer.push_back(measureProcess({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                       "-of", "csv=p=0", fixture.playlist.string()},
                                      {}));
    }
    const ProcessCost mine = median(ours);
    const ProcessCost theirs = median(peer);
    state.counters["process_s"] = mine.seconds;
    state.counters["peak_MiB"] = mine.peakMiB;
    state.counters["ffprobe_s"] = theirs.seconds;
    state.counters["ffprobe_peak_MiB"] = theirs.peakMiB;
    state.counters["time_ratio"] = mine.seconds / theirs.seconds;
    state.counters["memory_ratio"] = mine.peakMiB / theirs.peakMiB;
}
BENCHMARK(BM_ParseAndPlan100kSegmentsVsFfprobe)->Unit(benchmark::kMillisecond)->Iterations(5);

std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey.data(), kIV.data());
    std::vector<std::uint8_t> out(plain.size() + 16);
    int n = 0;
    EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    int m = 0;
    EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &m);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void BM_Decrypt1GiBIn2MiBSegmentsVsOpenssl(benchmark::State& state) {
    std::vector<std::uint8_t> plain(kSegmentBytes - 16);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::vector<std::uint8_t> segment = encrypt(plain);  // exactly 2 MiB with padding
    const auto start = Clock::now();
    for (auto _ : state) {
        for (std::size_t done = 0; done < kTotalBytes; done += segment.size()) {
            auto out = tavro::Aes128Identity::decrypt(segment, kKey, kIV);
            benchmark::DoNotOptimize(out.data());
        }
    }
    const double ourSeconds = std::chrono::duration<double>(Clock::now() - start).count() /
                              static_cast<double>(state.iterations());

    // The peer decrypts one 1 GiB stream from a file already in the page cache.
    char pattern[] = "/tmp/tavro-aes-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path cipherFile = dir / "cipher.bin";
    {
        std::ofstream out(cipherFile, std::ios::binary);
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey.data(), kIV.data());
        std::vector<std::uint8_t> block(kSegmentBytes + 16);
        for (std::size_t done = 0; done < kTotalBytes; done += kSegmentBytes) {
            int n = 0;
            EVP_EncryptUpdate(ctx.get(), block.data(), &n, plain.data(), static_cast<int>(kSegmentBytes - 16));
            out.write(reinterpret_cast<const char*>(block.data()), n);
            EVP_EncryptUpdate(ctx.get(), block.data(), &n, plain.data(), 16);
            out.write(reinterpret_cast<const char*>(block.data()), n);
        }
        int n = 0;
        EVP_EncryptFinal_ex(ctx.get(), block.data(), &n);
        out.write(reinterpret_cast<const char*>(block.data()), n);
    }
    std::vector<ProcessCost> peer;
    for (int i = 0; i < 3; ++i) {
        peer.push_back(measureProcess({"openssl", "enc", "-d", "-aes-128-cbc", "-K", hex(kKey), "-iv", hex(kIV),
                                       "-in", cipherFile.string(), "-out", "/dev/null"},
                                      {}));
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    const double opensslSeconds = median(peer).seconds;
    state.counters["GiB_per_s"] = 1.0 / ourSeconds;
    state.counters["openssl_GiB_per_s"] = 1.0 / opensslSeconds;
    state.counters["time_ratio"] = ourSeconds / opensslSeconds;
}
BENCHMARK(BM_Decrypt1GiBIn2MiBSegmentsVsOpenssl)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
