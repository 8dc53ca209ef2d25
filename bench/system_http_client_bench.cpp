// Whether many small ranged requests to one host keep their connection: a
// 64 MiB file from a local nginx fetched as 256 consecutive 256 KiB ranges
// (the file downloader's chunk), one request after another.
//  - our program fetch_ranges through the production client, each 206 body
//    streamed into the output file at its offset, as downloads write it,
//    against one `curl -K` asking for the same ranges (curl reuses its
//    connection across them) with every body appended to the same output
//    file through its standard output;
//  - the same with our bodies held in memory and written to standard
//    output, as small fetches keep them.
// Both sides are programs started the same way, alternating over several
// pairs, and both outputs must be the served file byte for byte (SHA-256).
// A ratio near 1 means no reconnect per request. No goal is named for it.

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/output_checks.h"
#include "bench/process_race.h"
#include "tests/support/nginx_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPairs = 7;
constexpr std::int64_t kFileBytes = 64LL * 1024 * 1024;
constexpr std::int64_t kRangeBytes = 262'144;

// The served file and its server, made once, and where each side writes.
class RangeRace {
public:
    RangeRace() : scratch_("tavro-http-bench") {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        scratch_.holdTemporaryFiles();
        fs::create_directories(scratch_.path() / "files");
        fs::create_directories(scratch_.path() / "out");
        tavro::bench::writePatternFile(scratch_.path() / "files" / "data.bin", kFileBytes, 3);
        expected_ = tavro::bench::fileDigest(scratch_.path() / "files" / "data.bin");
        server_.emplace(tavro::testkit::NginxOptions{.root = scratch_.path() / "files", .accessLog = false});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
        // curl's config: every range, in order, one after the other; "next"
        // starts a request's own options, and curl keeps its connection.
        std::ofstream config(this->config());
        for (std::int64_t offset = 0; offset < kFileBytes; offset += kRangeBytes) {
            if (offset > 0) config << "next\n";
            config << "url = \"" << url() << "\"\nrange = " << offset << "-" << offset + kRangeBytes - 1
                   << "\nfail\n";
        }
    }
    ~RangeRace() { tavro::bench::stopServerWhenInterrupted(0); }

    std::string url() const { return server_->url("/data.bin"); }
    fs::path config() const { return scratch_.path() / "curl.conf"; }
    fs::path output() const { return scratch_.path() / "out" / "data.bin"; }
    const fs::path& scratch() const { return scratch_.path(); }

    tavro::bench::RaceFigures run(const tavro::bench::Command& ours) {
        const auto check = [this](const std::string&) {
            const std::string digest = tavro::bench::fileDigest(output());
            fs::remove(output());
            if (!fs::is_empty(scratch() / "out")) throw std::runtime_error("files left beside the output");
            if (digest != expected_) throw std::runtime_error("an output differs from the served file");
        };
        const tavro::bench::Command curl({"curl", "-s", "-S", "-K", config().string()}, output());
        const auto [ourRuns, peerRuns] = tavro::bench::race(ours, curl, kPairs, scratch(), check, check);
        return tavro::bench::figuresOf(ourRuns, peerRuns);
    }

private:
    tavro::bench::ScratchFolder scratch_;
    std::string expected_;
    std::optional<tavro::testkit::NginxServer> server_;
};

RangeRace& rangeRace() {
    static RangeRace instance;
    return instance;
}

void report(benchmark::State& state, const char* work, const tavro::bench::RaceFigures& f) {
    state.counters["s"] = f.ours.median;
    state.counters["curl_s"] = f.peer.median;
    state.counters["time_ratio"] = f.ratio.median;
    tavro::bench::printTimeRow(work, "`curl -K` (one connection)", f, kPairs, std::nullopt);
}

void BM_RangesInPlaceVsCurl(benchmark::State& state) {
    try {
        RangeRace& race = rangeRace();
        for (auto _ : state) {
            const auto f = race.run({tavro::bench::benchProgram("fetch_ranges"), "in-place", race.url(),
                                     std::to_string(kFileBytes), std::to_string(kRangeBytes),
                                     race.output().string()});
            report(state, "256 ranges of 256 KiB, each streamed into the file", f);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_RangesInPlaceVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_RangesInMemoryVsCurl(benchmark::State& state) {
    try {
        RangeRace& race = rangeRace();
        for (auto _ : state) {
            const auto f = race.run(tavro::bench::Command({tavro::bench::benchProgram("fetch_ranges"), "memory",
                                                           race.url(), std::to_string(kFileBytes),
                                                           std::to_string(kRangeBytes)},
                                                          race.output()));
            report(state, "256 ranges of 256 KiB, each held in memory", f);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_RangesInMemoryVsCurl)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
