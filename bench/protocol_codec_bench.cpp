// Messages per second of the protocol's decoder (bounded parse, duplicate-key
// check, envelope metadata, schema and record decoding) against plain
// nlohmann parsing of the same bytes, for the largest realistic messages: a
// hello with every client field and flag, a capture job with a long signed
// URL, a browser cookie and extra headers, and a workspace edit that assigns
// 100 jobs. Both sides run in this process on the same bytes, alternating in
// pairs; each pair gives one ratio (our time over theirs, so 2 means half the
// bare parser's rate), and the median and spread of the ratios are printed
// with both rates. Both outputs are checked against the expected message.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/protocol/message_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace tavro;

constexpr int kPairs = 15;
constexpr int kMessagesPerRun = 2000;

std::string helloMessage() {
    return Json{{"type", "hello"},
                {"protocolVersion", 2},
                {"requestId", "hello-0f3c2a9e-7d41-4c8e-b0a5-2f6e8d1c9b37"},
                {"clientName", "Tavro Host for Chromium-family browsers"},
                {"clientVersion", "2.14.3 (build 20240611.1; x86_64-linux-gnu)"},
                {"scheduledRows", true},
                {"desktopWorkspace", true}}
        .dump();
}

std::string captureJobMessage() {
    std::string query = "?Expires=1718000000&Key-Pair-Id=K2JCJMDEHXQW5F&Signature=";
    for (int i = 0; i < 12; ++i) query += "Qm9ndXNTaWduYXR1cmVQYXJ0" + std::to_string(i) + "~";
    std::string cookie;
    for (int i = 0; i < 40; ++i) {
        if (i) cookie += "; ";
        cookie += "cookie_" + std::to_string(i) + "=" + std::string(90, static_cast<char>('a' + i % 26));
    }
    Json headers = Json::object();
    headers["Authorization"] = "Bearer " + std::string(600, 'T');
    headers["Origin"] = "https://video.example.com";
    headers["Accept-Language"] = "en-GB,en;q=0.9,de;q=0.8";
    for (int i = 0; i < 13; ++i) headers["X-Client-Data-" + std::to_string(i)] = std::string(120, 'h');
    return Json{{"type", "download"},
                {"protocolVersion", 2},
                {"requestId", "dl-7f1e0c54-3b2a-4d19-8e6f-a4c2b9d03e15"},
                {"version", 1},
                {"jobId", "B3D1F6A2-5C7E-4F08-9A1B-2E4D6C8F0A13"},
                {"kind", "hls"},
                {"pageUrl", "https://video.example.com/watch/how-to-build-a-boat?list=PL0123456789&index=7"},
                {"pageTitle", "How to build a wooden boat in a weekend, part 7: planking, fairing and the first coat "
                              "of varnish (with a full list of tools and timber)"},
                {"source",
                 {{"url", "https://cdn-17.media.example.net/hls/v2/3f9a/master.m3u8" + query},
                  {"referrer", "https://video.example.com/watch/how-to-build-a-boat?list=PL0123456789&index=7"},
                  {"userAgent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                "Chrome/125.0.0.0 Safari/537.36"},
                  {"cookie", cookie},
                  {"extraHeaders", headers}}},
                {"selection", {{"mode", "heightLimit"}, {"height", 1080}}},
                {"speedPreset", "high"},
                {"expectedBytes", 734003200},
                {"fileConnections", 8},
                {"output", {{"audio", "original"}}},
                {"forceDownload", false}}
        .dump();
}

std::string workspaceEditMessage() {
    Json jobs = Json::array();
    for (int i = 0; i < 100; ++i) {
        char revision[40];
        std::snprintf(revision, sizeof revision, "%08X-4F89-11D3-9A0C-0305E82C%04X", 0x3F2504E0 + i, i);
        jobs.push_back({{"jobId", "job-" + std::to_string(100000 + i)}, {"revision", revision}});
    }
    return Json{{"type", "editWorkspace"},
                {"protocolVersion", 2},
                {"requestId", "edit-5a1b2c3d"},
                {"desktopWorkspace", true},
                {"expectedRevision", "9A0C0305-E82C-3301-3F25-04E04F8911D3"},
                {"edit", {{"action", "assignQueue"}, {"id", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}, {"jobs", jobs}}}}
        .dump();
}

// Our side: the whole decode, checked.
void decodeOurs(const std::string& bytes, IPCRequest::Kind kind) {
    const InboundEnvelope envelope = MessageCodec::decodeInboundEnvelope(bytes);
    if (envelope.request.kind() != kind || !envelope.requestId) throw std::runtime_error("unexpected decode");
    benchmark::DoNotOptimize(envelope);
}

// Their side: bare parsing, checked.
void parsePlain(const std::string& bytes, std::size_t keys) {
    const Json parsed = Json::parse(bytes);
    if (!parsed.is_object() || parsed.size() != keys) throw std::runtime_error("unexpected parse");
    benchmark::DoNotOptimize(parsed);
}

template <class F>
double secondsFor(F&& f) {
    const auto start = Clock::now();
    for (int i = 0; i < kMessagesPerRun; ++i) f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void race(benchmark::State& state, const std::string& bytes, IPCRequest::Kind kind) {
    const std::size_t keys = Json::parse(bytes).size();
    decodeOurs(bytes, kind);  // both outputs checked once before timing
    parsePlain(bytes, keys);
    std::vector<double> ratios, ours, theirs;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            // Alternate which side goes first, so neither always meets a warm cache.
            double mine = 0, peer = 0;
            if (pair % 2 == 0) {
                mine = secondsFor([&] { decodeOurs(bytes, kind); });
                peer = secondsFor([&] { parsePlain(bytes, keys); });
            } else {
                peer = secondsFor([&] { parsePlain(bytes, keys); });
                mine = secondsFor([&] { decodeOurs(bytes, kind); });
            }
            ours.push_back(kMessagesPerRun / mine);
            theirs.push_back(kMessagesPerRun / peer);
            ratios.push_back(mine / peer);
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["msgs_per_s"] = median(ours);
    state.counters["nlohmann_msgs_per_s"] = median(theirs);
    state.counters["time_ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

void BM_HelloVsNlohmann(benchmark::State& state) { race(state, helloMessage(), IPCRequest::Kind::hello); }
void BM_CaptureJobVsNlohmann(benchmark::State& state) {
    race(state, captureJobMessage(), IPCRequest::Kind::message);
}
void BM_WorkspaceEditVsNlohmann(benchmark::State& state) {
    race(state, workspaceEditMessage(), IPCRequest::Kind::message);
}

}  // namespace

BENCHMARK(BM_HelloVsNlohmann)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CaptureJobVsNlohmann)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkspaceEditVsNlohmann)->Unit(benchmark::kMillisecond)->Iterations(1);
