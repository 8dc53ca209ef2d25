// How steadily a limited transfer holds its rate: the same file from a local
// nginx, fetched once in limiter-sized ranged requests through libcurl and
// once by `curl --limit-rate` at the same rate. Prints each side's mean rate
// against the target and the spread of bytes per 250 ms window (coefficient
// of variation), and the ratio of curl's spread to ours: above 1 means our
// rate is the steadier one.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "core/http/bandwidth_limiter.h"
#include "tests/support/nginx_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// A file server on a loopback port, stopped when it goes out of scope.
class LocalNginx {
public:
    LocalNginx() : server_({.accessLog = false}) {
        std::ofstream file(server_.documentRoot() / "file.bin", std::ios::binary);
        std::string block(1 << 16, '\0');
        std::uint32_t seed = 12345;
        for (std::int64_t written = 0; written < fileBytes; written += static_cast<std::int64_t>(block.size())) {
            for (char& c : block) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
            file.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(block.size(), fileBytes - written)));
        }
    }
    std::string url() const { return server_.url("/file.bin"); }

private:
    tavro::testkit::NginxServer server_;
};

std::size_t recordArrival(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<std::vector<Arrival>*>(user)->push_back({Clock::now(), size * count});
    return size * count;
}

// The fetch paths' way: reserve a request's bytes, then ask for exactly that range.
std::vector<Arrival> limitedWithLimiter(const std::string& url) {
    // As in a download: the global limiter carries the preference's rate and
    // the job's own limiter follows it.
    auto global = std::make_shared<tavro::BandwidthLimiter>(targetRate);
    tavro::BandwidthLimiter job(std::nullopt, global, true);
    std::vector<Arrival> arrivals;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, recordArrival);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &arrivals);
    for (std::int64_t offset = 0; offset < fileBytes;) {
        const std::int64_t bytes = std::min(job.recommendedRequestBytes(requestMaximum), fileBytes - offset);
        job.acquire(bytes, {});
        const std::string range = std::to_string(offset) + "-" + std::to_string(offset + bytes - 1);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("ranged request failed");
        offset += bytes;
    }
    curl_easy_cleanup(curl);
    return arrivals;
}

std::vector<Arrival> limitedWithCurl(const std::string& url) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string rate = std::to_string(targetRate);
        execlp("curl", "curl", "-s", "--limit-rate", rate.c_str(), "-o", "-", url.c_str(), nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    std::vector<Arrival> arrivals;
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t n = read(pipeFds[0], buffer.data(), buffer.size());
        if (n > 0) {
            arrivals.push_back({Clock::now(), static_cast<std::size_t>(n)});
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return arrivals;
}

void BM_LimitedTransferSteadiness(benchmark::State& state) {
    LocalNginx server;
    Stats ours, curls;
    for (auto _ : state) {
        ours = summarize(limitedWithLimiter(server.url()));
        curls = summarize(limitedWithCurl(server.url()));
    }
    if (ours.total != fileBytes || curls.total != fileBytes) {
        state.SkipWithError("a transfer did not deliver the whole file");
        return;
    }
    state.counters["tavro_rate_vs_target"] = ours.meanRate / targetRate;
    state.counters["curl_rate_vs_target"] = curls.meanRate / targetRate;
    state.counters["tavro_window_spread"] = ours.spread;
    state.counters["curl_window_spread"] = curls.spread;
    state.counters["spread_ratio_curl_over_tavro"] = ours.spread > 0 ? curls.spread / ours.spread : 0;
    std::printf("limited transfer of %lld bytes at %lld B/s, 250 ms windows\n", static_cast<long long>(fileBytes),
                static_cast<long long>(targetRate));
    std::printf("  tavro limiter: mean %.0f B/s (%.3f x target), spread %.3f\n", ours.meanRate,
                ours.meanRate / targetRate, ours.spread);
    std::printf("  curl --limit-rate: mean %.0f B/s (%.3f x target), spread %.3f\n", curls.meanRate,
                curls.meanRate / targetRate, curls.spread);
    std::printf("  spread ratio curl/tavro: %.2f (above 1: tavro is steadier)\n",
                ours.spread > 0 ? curls.spread / ours.spread : 0.0);
}

BENCHMARK(BM_LimitedTransferSteadiness)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
