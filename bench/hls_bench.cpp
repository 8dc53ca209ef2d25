// Races of the HLS reader and planner and of AES-128 decryption against the
// tools a user would otherwise reach for, each printing its row of the
// performance table:
//  - reading and planning a 100,000-segment playlist from a local file: our
//    small program plan_manifest against ffprobe opening the same file, both
//    started through /usr/bin/time, alternating over several pairs; wall
//    time and peak resident memory (goal: at most 0.1 s and 50 MiB);
//  - AES-128-CBC decryption of 1 GiB in 2 MiB segments by the engine
//    (SegmentDecryptor, the key set up once, the padding checked) against
//    OpenSSL's EVP interface at its own speed (in memory, padding off, as
//    `openssl speed -evp aes-128-cbc -decrypt` runs it), in this process,
//    alternating over several pairs: for a piece the engine holds in memory
//    (goal: at least 0.95 of EVP's speed) and, informative, for a piece it
//    reads from a file in the page cache.
// Every output is checked: the plan's piece count and first and last URL,
// ffprobe's stream list, and every decrypted segment byte for byte.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>


#include <openssl/evp.h>

#include "bench/process_race.h"
#include "core/crypto/aes128_identity.h"
#include "core/engine/segment_decryption.h"
#include "core/model/hls_key.h"
#include "core/model/planned_segment.h"

namespace {

namespace fs = std::filesystem;
using tavro::bench::describe;
using tavro::bench::spreadOf;

constexpr int kPairs = 7;
constexpr std::size_t kSegments = 100000;
constexpr const char* kBaseURL = "https://media.example/v/index.m3u8";

tavro::bench::ScratchFolder& scratch() {
    static tavro::bench::ScratchFolder folder("tavro-hls-bench");
    return folder;
}

void checkFfprobeSawVideo(const std::string& output) {
    bool video = false;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string line = output.substr(start, end - start);
        if (!line.empty() && line != "video") throw std::runtime_error("ffprobe found " + line);
        video = video || line == "video";
        start = end + 1;
    }
    if (!video) throw std::runtime_error("ffprobe found no video stream");
}

// A one-second TS segment by ffmpeg and a VOD playlist of 100,000 distinct
// segment names; ffprobe opens the playlist and then the first segment,
// which is the real one.
fs::path writePlaylist(const fs::path& folder) {
    tavro::bench::runMeasured({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                               "testsrc=size=64x64:rate=25:duration=1", "-c:v", "libx264", "-f", "mpegts",
                               (folder / "seg_000000.ts").string()},
                              folder);
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                       "#EXT-X-PLAYLIST-TYPE:VOD\n";
    char line[64];
    for (std::size_t i = 0; i < kSegments; ++i) {
        std::snprintf(line, sizeof line, "#EXTINF:1.000000,\nseg_%06zu.ts\n", i);
        text += line;
    }
    text += "#EXT-X-ENDLIST\n";
    const fs::path playlist = folder / "index.m3u8";
    std::ofstream(playlist, std::ios::binary) << text;
    return playlist;
}

void BM_ReadAndPlan100kSegmentM3u8VsFfprobe(benchmark::State& state) {
    try {
        const fs::path& folder = scratch().path();
        const fs::path playlist = writePlaylist(folder);
        const std::string expected = std::to_string(kSegments) + " https://media.example/v/seg_000000.ts " +
                                     "https://media.example/v/seg_099999.ts\n";
        const auto checkPlan = [&](const std::string& output) {
            if (output != expected) throw std::runtime_error("unexpected plan: " + output);
        };
        std::vector<tavro::bench::ProcessRun> ours;
        std::vector<tavro::bench::ProcessRun> peer;
        for (auto _ : state) {
            std::tie(ours, peer) = tavro::bench::race(
                {tavro::bench::benchProgram("plan_manifest"), "hls", playlist.string(), kBaseURL},
                {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", playlist.string()},
                kPairs, folder, checkPlan, checkFfprobeSawVideo);
        }
        std::vector<double> ourSeconds, ourMiB, peerSeconds, peerMiB, ratios;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            ourSeconds.push_back(ours[i].seconds);
            ourMiB.push_back(ours[i].peakMiB);
            peerSeconds.push_back(peer[i].seconds);
            peerMiB.push_back(peer[i].peakMiB);
            ratios.push_back(ours[i].seconds / peer[i].seconds);
        }
        const auto time = spreadOf(ourSeconds);
        const auto memory = spreadOf(ourMiB);
        const auto ratio = spreadOf(ratios);
        state.counters["s"] = time.median;
        state.counters["peak_MiB"] = memory.median;
        state.counters["ffprobe_s"] = spreadOf(peerSeconds).median;
        state.counters["ffprobe_peak_MiB"] = spreadOf(peerMiB).median;
        state.counters["time_ratio"] = ratio.median;

        std::string verdict = "met";
        if (time.median > 0.1 || memory.median > 50) {
            char over[96];
            std::snprintf(over, sizeof over, "not met: %.3f s and %.1f MiB over", std::max(0.0, time.median - 0.1),
                          std::max(0.0, memory.median - 50));
            verdict = over;
        }
        tavro::bench::printTableHead();
        std::printf("| read + plan a 100,000-segment m3u8 | %s s, %s MiB | ffprobe %s s, %s MiB | %s | ≤ 0.1 s and ≤ 50 MiB: %s |\n",
                    describe(time, 3).c_str(), describe(memory, 1).c_str(), describe(spreadOf(peerSeconds), 3).c_str(),
                    describe(spreadOf(peerMiB), 1).c_str(), describe(ratio, 2).c_str(), verdict.c_str());
        std::printf("(median (lowest–highest) of %d alternating pairs; ratio: our time over ffprobe's per pair)\n",
                    kPairs);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_ReadAndPlan100kSegmentM3u8VsFfprobe)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr std::size_t kSegmentBytes = std::size_t{2} << 20;     // ciphertext, padding included
constexpr std::size_t kTotalBytes = std::size_t{1} << 30;       // decrypted per run
constexpr std::size_t kDistinctSegments = 32;                   // 64 MiB: beyond the caches
const std::vector<std::uint8_t> kKey(16, 0x2B);
constexpr const char* kKeyAddress = "https://media.example/v/key.bin";

// Fetched segments as the engine finds them: one file each in a folder,
// with the plan's piece that names its key and sequence number.
struct SegmentFiles {
    std::vector<std::vector<std::uint8_t>> plain;
    std::vector<fs::path> files;
    std::vector<tavro::PlannedSegment> pieces;
};

SegmentFiles writeSegments(const fs::path& folder) {
    SegmentFiles s;
    fs::create_directories(folder);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const tavro::HlsKey key = tavro::HlsKey::aes128(*tavro::Url::parse(kKeyAddress), std::nullopt);
    for (std::size_t k = 0; k < kDistinctSegments; ++k) {
        std::vector<std::uint8_t> plain(kSegmentBytes - 16);
        for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 131 + k * 7 + i / 4099);
        const auto iv = tavro::Aes128Identity::iv(std::nullopt, static_cast<std::int64_t>(k));
        std::vector<std::uint8_t> cipher(kSegmentBytes + 16);
        int n = 0;
        int m = 0;
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey.data(), iv.data());
        EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, plain.data(), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &m);
        cipher.resize(static_cast<std::size_t>(n + m));
        if (cipher.size() != kSegmentBytes) throw std::runtime_error("unexpected ciphertext size");
        const std::string name = "v_" + std::to_string(k) + ".ts";
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
        s.files.push_back(folder / name);
        s.pieces.emplace_back("https://media.example/v/" + name, std::nullopt, key, name, static_cast<std::int64_t>(k),
                              std::nullopt);
        s.plain.push_back(std::move(plain));
    }
    return s;
}

// OpenSSL's EVP interface at its own speed, as `openssl speed -evp
// aes-128-cbc -decrypt` drives it: one context keyed once, the IV set per
// segment, the segment decrypted from memory in one update with padding
// handling off (no final block check, no file read).
class RawEvp {
public:
    RawEvp() : cipher_(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr)), ctx_(EVP_CIPHER_CTX_new()) {
        if (!cipher_ || !ctx_ || EVP_DecryptInit_ex2(ctx_, cipher_, kKey.data(), nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
            throw std::runtime_error("EVP set-up failed");
        }
    }
    ~RawEvp() {
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_free(cipher_);
    }
    RawEvp(const RawEvp&) = delete;
    RawEvp& operator=(const RawEvp&) = delete;

    // Every byte of `cipher` decrypted into `plain`, the padding block too.
    void decrypt(std::span<const std::uint8_t> cipher, std::span<std::uint8_t> plain, std::int64_t sequence) {
        const auto iv = tavro::Aes128Identity::iv(std::nullopt, sequence);
        int n = 0;
        if (EVP_DecryptInit_ex2(ctx_, nullptr, nullptr, iv.data(), nullptr) != 1 ||
            EVP_DecryptUpdate(ctx_, plain.data(), &n, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
            static_cast<std::size_t>(n) != cipher.size()) {
            throw std::runtime_error("EVP decryption failed");
        }
    }

private:
    EVP_CIPHER* cipher_;
    EVP_CIPHER_CTX* ctx_;
};

std::vector<std::uint8_t> fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(fs::file_size(file));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

// What `openssl speed` makes of the same decryption on this machine (one
// core, 2 MiB blocks): the figure the EVP side above should come near.
std::optional<double> opensslSpeedGiBPerSecond() {
    try {
        const auto run = tavro::bench::runMeasured({"openssl", "speed", "-evp", "aes-128-cbc", "-decrypt", "-seconds",
                                                    "2", "-bytes", std::to_string(kSegmentBytes)},
                                                   scratch().path());
        const std::string label = "AES-128-CBC";
        const std::size_t line = run.output.rfind(label);
        if (line == std::string::npos) return std::nullopt;
        // In thousands of bytes a second, with a "k" after it.
        const double thousands = std::stod(run.output.substr(line + label.size()));
        return thousands * 1000.0 / double(std::size_t{1} << 30);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Two races against EVP at its own speed, each 1 GiB a run over the same
// segments:
//  - the engine's decryption of a piece held in memory (what the streamed
//    join does with a piece it fetched into memory): the key set up once,
//    the IV per piece, the padding checked;
//  - the engine's path for a piece fetched to a file (SegmentDecryptor
//    reading it from the page cache and decrypting it in place).
void BM_Aes128OnTheEnginePathVsRawEvp(benchmark::State& state) {
    try {
        const SegmentFiles segments = writeSegments(scratch().path() / "aes");
        const tavro::PlanKeys keys =
            tavro::PlanKeys::withKeys({{kKeyAddress, std::string(kKey.begin(), kKey.end())}});
        std::vector<std::vector<std::uint8_t>> ciphers;
        for (const auto& file : segments.files) ciphers.push_back(fileBytes(file));
        std::vector<std::uint8_t> evpOut(kSegmentBytes);
        std::vector<std::uint8_t> ourBuffer(kSegmentBytes);
        tavro::Aes128Identity::Decryptor fromMemory;
        tavro::SegmentDecryptor fromFiles(keys);
        RawEvp evp;

        const auto evpOne = [&](std::size_t k) {
            evp.decrypt(ciphers[k], evpOut, static_cast<std::int64_t>(k));
            return std::span<const std::uint8_t>(evpOut.data(), evpOut.size() - (evpOut.back()));
        };
        // The call SegmentDecryptor makes for each piece, the IV worked out
        // per piece as it does; out of place here, as EVP's side runs, so
        // the ciphertext stays for the next lap.
        const auto memoryOne = [&](std::size_t k) {
            const auto iv = tavro::Aes128Identity::iv(std::nullopt, segments.pieces[k].mediaSequence);
            const std::size_t n = fromMemory.decrypt(ciphers[k], kKey, iv, ourBuffer);
            return std::span<const std::uint8_t>(ourBuffer.data(), n);
        };
        const auto fileOne = [&](std::size_t k) { return *fromFiles.plainBytes(segments.pieces[k], segments.files[k]); };

        // Every side's output, every segment, before anything is timed.
        for (std::size_t k = 0; k < kDistinctSegments; ++k) {
            for (const auto& [name, one] : {std::pair<const char*, std::function<std::span<const std::uint8_t>(
                                                                       std::size_t)>>{"EVP", evpOne},
                                            {"our in-memory", memoryOne},
                                            {"our file", fileOne}}) {
                const std::span<const std::uint8_t> out = one(k);
                if (out.size() != segments.plain[k].size() ||
                    std::memcmp(out.data(), segments.plain[k].data(), out.size()) != 0) {
                    throw std::runtime_error(std::string(name) + " output differs");
                }
            }
        }
        const auto timeGiB = [&](const auto& one) {
            const auto start = std::chrono::steady_clock::now();
            std::size_t bytes = 0;
            for (std::size_t k = 0; bytes < kTotalBytes; k = (k + 1) % kDistinctSegments) {
                benchmark::DoNotOptimize(one(k).data());
                benchmark::ClobberMemory();
                bytes += kSegmentBytes;
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // Alternating pairs: ours first in even pairs, EVP first in odd ones.
        const auto racePairs = [&](const auto& ours, std::vector<double>& ourRates, std::vector<double>& evpRates,
                                   std::vector<double>& ratios) {
            for (int i = 0; i < kPairs; ++i) {
                double ourSeconds = 0;
                double evpSeconds = 0;
                if (i % 2 == 0) {
                    ourSeconds = timeGiB(ours);
                    evpSeconds = timeGiB(evpOne);
                } else {
                    evpSeconds = timeGiB(evpOne);
                    ourSeconds = timeGiB(ours);
                }
                ourRates.push_back(1.0 / ourSeconds);
                evpRates.push_back(1.0 / evpSeconds);
                ratios.push_back(evpSeconds / ourSeconds);
            }
        };
        std::vector<double> memoryRates, memoryEvp, memoryRatios, fileRates, fileEvp, fileRatios;
        for (auto _ : state) {
            racePairs(memoryOne, memoryRates, memoryEvp, memoryRatios);
            racePairs(fileOne, fileRates, fileEvp, fileRatios);
        }
        const auto memoryRatio = spreadOf(memoryRatios);
        const auto fileRatio = spreadOf(fileRatios);
        state.counters["GiB_per_s"] = spreadOf(memoryRates).median;
        state.counters["file_GiB_per_s"] = spreadOf(fileRates).median;
        state.counters["evp_GiB_per_s"] = spreadOf(memoryEvp).median;
        state.counters["speed_ratio"] = memoryRatio.median;
        state.counters["file_speed_ratio"] = fileRatio.median;
        char verdict[64];
        if (memoryRatio.median >= 0.95) {
            std::snprintf(verdict, sizeof verdict, "met");
        } else {
            std::snprintf(verdict, sizeof verdict, "not met: %.2f short", 0.95 - memoryRatio.median);
        }
        tavro::bench::printTableHead();
        std::printf("| AES-128 by the engine, piece in memory (key set up once, padding checked) | %s "
                    "GiB/s | OpenSSL EVP at its own speed (in memory, padding off) %s GiB/s | %s | ≥ 0.95 of raw "
                    "EVP: %s |\n",
                    describe(spreadOf(memoryRates), 2).c_str(), describe(spreadOf(memoryEvp), 2).c_str(),
                    describe(memoryRatio, 2).c_str(), verdict);
        std::printf("| AES-128 by the engine, piece in a file (read from the page cache, decrypted in place) | %s "
                    "GiB/s | OpenSSL EVP at its own speed (in memory, padding off) %s GiB/s | %s | informative |\n",
                    describe(spreadOf(fileRates), 2).c_str(), describe(spreadOf(fileEvp), 2).c_str(),
                    describe(fileRatio, 2).c_str());
        const auto reference = opensslSpeedGiBPerSecond();
        std::printf("(median (lowest–highest) of %d alternating pairs of 1 GiB in 2 MiB segments; ratio: our speed "
                    "over EVP's per pair; `openssl speed -evp aes-128-cbc -decrypt -bytes 2097152` on this machine: "
                    "%s)\n",
                    kPairs, reference ? (std::to_string(*reference).substr(0, 4) + " GiB/s").c_str() : "not run");
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_Aes128OnTheEnginePathVsRawEvp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
