// How steadily a limited transfer holds its rate: the same 12 MB file from a
// local nginx, fetched at 2 MiB/s by our program fetch_ranges (the
// production client asking for limiter-sized ranges under a job limiter
// that follows a global one, as the fetch paths do) and by
// `curl --limit-rate` at the same rate. Both are programs started the same
// way, writing the body to standard output, which the benchmark reads
// alike and timestamps; they alternate over several pairs, and what each
// delivered must be the served file (SHA-256). Prints each side's mean rate
// against the target and the spread of bytes per 250 ms window (coefficient
// of variation), as medians with their range, and the ratio of curl's
// spread to ours: above 1 means our rate is the steadier one. No goal is
// named for it.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/output_checks.h"
#include "bench/process_race.h"
#include "tests/support/nginx_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavro::bench::describe;
using tavro::bench::spreadOf;

constexpr int kPairs = 3;
constexpr std::int64_t targetRate = 2 * 1024 * 1024;  // bytes per second
constexpr double transferSeconds = 6.0;
constexpr std::int64_t fileBytes = static_cast<std::int64_t>(targetRate * transferSeconds);
constexpr std::int64_t requestMaximum = 262'144;  // the file downloader's range chunk
constexpr double windowSeconds = 0.25;

struct Arrival {
    Clock::time_point at;
    std::size_t bytes;
};

struct Stats {
    double meanRate = 0;  // bytes per second from the first byte to the last
    double spread = 0;    // standard deviation over mean of bytes per window
    std::int64_t total = 0;
};

Stats summarize(const std::vector<Arrival>& arrivals) {
    Stats stats;
    if (arrivals.size() < 2) return stats;
    const auto start = arrivals.front().at;
    const double span = std::chrono::duration<double>(arrivals.back().at - start).count();
    const auto fullWindows = static_cast<std::size_t>(span / windowSeconds);
    std::vector<double> windows(std::max<std::size_t>(fullWindows, 1), 0.0);
    for (const auto& arrival : arrivals) {
        stats.total += static_cast<std::int64_t>(arrival.bytes);
        const auto index = static_cast<std::size_t>(std::chrono::duration<double>(arrival.at - start).count() / windowSeconds);
        if (index < windows.size()) windows[index] += static_cast<double>(arrival.bytes);
    }
    stats.meanRate = span > 0 ? static_cast<double>(stats.total) / span : 0;
    double mean = 0;
    for (double w : windows) mean += w;
    mean /= static_cast<double>(windows.size());
    double variance = 0;
    for (double w : windows) variance += (w - mean) * (w - mean);
    variance /= static_cast<double>(windows.size());
    stats.spread = mean > 0 ? std::sqrt(variance) / mean : 0;
    return stats;
}

// The served file and its server, made once, removed at the end.
class LimitRace {
public:
    LimitRace() : scratch_("tavro-limit-bench") {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
            ::unsetenv(name);
        }
        scratch_.holdTemporaryFiles();
        fs::create_directories(scratch_.path() / "files");
        tavro::bench::writePatternFile(scratch_.path() / "files" / "file.bin", fileBytes, 12345);
        expected_ = tavro::bench::fileDigest(scratch_.path() / "files" / "file.bin");
        server_.emplace(tavro::testkit::NginxOptions{.root = scratch_.path() / "files", .accessLog = false});
        tavro::bench::stopServerWhenInterrupted(server_->pid());
    }
    ~LimitRace() { tavro::bench::stopServerWhenInterrupted(0); }

    std::string url() const { return server_->url("/file.bin"); }
    const std::string& expected() const { return expected_; }

private:
    tavro::bench::ScratchFolder scratch_;
    std::string expected_;
    std::optional<tavro::testkit::NginxServer> server_;
};

// Starts `argv` with its standard output on a pipe and timestamps every read
// of it; throws unless it exits with 0 having delivered bytes whose SHA-256
// is `expected`.
std::vector<Arrival> arrivalsOf(const std::vector<std::string>& argv, const std::string& expected) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (started != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + argv.front());
    }
    tavro::bench::Sha256 digest;
    std::vector<Arrival> arrivals;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer.data(), buffer.size());
        if (n > 0) {
            arrivals.push_back({Clock::now(), static_cast<std::size_t>(n)});
            digest.update(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv.front() + " failed");
    if (digest.hex() != expected) throw std::runtime_error(argv.front() + " delivered other bytes than the served file");
    return arrivals;
}

void BM_LimitedTransferSteadiness(benchmark::State& state) {
    try {
        LimitRace race;
        const std::vector<std::string> ours = {tavro::bench::benchProgram("fetch_ranges"), "memory", race.url(),
                                               std::to_string(fileBytes), std::to_string(requestMaximum),
                                               std::to_string(targetRate)};
        const std::vector<std::string> curl = {"curl", "-s", "-S", "-f", "--limit-rate", std::to_string(targetRate),
                                               race.url()};
        std::vector<double> ourRates, curlRates, ourSpreads, curlSpreads, ratios;
        for (auto _ : state) {
            for (int i = 0; i < kPairs; ++i) {
                Stats mine, theirs;
                if (i % 2 == 0) {
                    mine = summarize(arrivalsOf(ours, race.expected()));
                    theirs = summarize(arrivalsOf(curl, race.expected()));
                } else {
                    theirs = summarize(arrivalsOf(curl, race.expected()));
                    mine = summarize(arrivalsOf(ours, race.expected()));
                }
                ourRates.push_back(mine.meanRate / targetRate);
                curlRates.push_back(theirs.meanRate / targetRate);
                ourSpreads.push_back(mine.spread);
                curlSpreads.push_back(theirs.spread);
                ratios.push_back(mine.spread > 0 ? theirs.spread / mine.spread : 0);
            }
        }
        state.counters["tavro_rate_vs_target"] = spreadOf(ourRates).median;
        state.counters["curl_rate_vs_target"] = spreadOf(curlRates).median;
        state.counters["tavro_window_spread"] = spreadOf(ourSpreads).median;
        state.counters["curl_window_spread"] = spreadOf(curlSpreads).median;
        state.counters["spread_ratio_curl_over_tavro"] = spreadOf(ratios).median;
        std::printf("\nlimited transfer of %lld bytes at %lld B/s, 250 ms windows, %d alternating pairs, "
                    "median (lowest–highest):\n",
                    static_cast<long long>(fileBytes), static_cast<long long>(targetRate), kPairs);
        std::printf("  fetch_ranges: rate %s x target, spread %s\n", describe(spreadOf(ourRates), 3).c_str(),
                    describe(spreadOf(ourSpreads), 3).c_str());
        std::printf("  curl --limit-rate: rate %s x target, spread %s\n", describe(spreadOf(curlRates), 3).c_str(),
                    describe(spreadOf(curlSpreads), 3).c_str());
        std::printf("  spread ratio curl/ours: %s (above 1: ours is steadier)\n", describe(spreadOf(ratios), 2).c_str());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

BENCHMARK(BM_LimitedTransferSteadiness)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
