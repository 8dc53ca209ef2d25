// Whether many small ranged requests to one host keep their connection: a
// file from a local nginx fetched in the file downloader's 256 KiB ranges,
// sequentially, through SystemHTTPClient (in memory, and streamed into a
// file), and by one curl invocation that asks for the same ranges from a
// config file, writing each to a file (curl reuses its connection across
// them). Prints each side's
// time and the ratio ours / curl: near 1 means no reconnect per request.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/http/system_http_client.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t fileBytes = 64LL * 1024 * 1024;
constexpr std::int64_t rangeBytes = 262'144;

// A 64 MiB file behind a local nginx, and a scratch folder beside it.
class Nginx {
public:
    Nginx() : server_({.accessLog = false}) {
        std::ofstream data(server_.documentRoot() / "data.bin", std::ios::binary);
        std::string block(1 << 20, 'x');
        for (std::int64_t i = 0; i < fileBytes / static_cast<std::int64_t>(block.size()); ++i) data << block;
    }
    std::string url() const { return server_.url("/data.bin"); }
    const fs::path& dir() const { return scratch_.path(); }

private:
    tavro::testkit::NginxServer server_;
    tavro::testkit::TempFolder scratch_{"tavro-bench-http"};
};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void BM_RangedRequestsAgainstCurl(benchmark::State& state) {
    Nginx server;
    const auto url = *tavro::Url::parse(server.url());
    const std::int64_t count = fileBytes / rangeBytes;
    for (auto _ : state) {
        tavro::SystemHTTPClient client;
        auto start = Clock::now();
        std::int64_t received = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            tavro::HTTPRequest request{url, {}, tavro::HlsByteRange{rangeBytes, i * rangeBytes}, "GET", std::nullopt};
            received += static_cast<std::int64_t>(client.data(request, {}).data.size());
        }
        const double ours = seconds(start);

        const auto part = server.dir() / "part";
        auto streaming = client.streamingTo(part);
        start = Clock::now();
        for (std::int64_t i = 0; i < count; ++i) {
            tavro::HTTPRequest request{url, {}, tavro::HlsByteRange{rangeBytes, i * rangeBytes}, "GET", std::nullopt};
            received += streaming.data(request, {}).streamedBodyBytes.value_or(0);
        }
        const double oursStreamed = seconds(start);

        const auto config = server.dir() / "curl.conf";
        {
            std::ofstream out(config);
            for (std::int64_t i = 0; i < count; ++i) {
                out << "url = \"" << server.url() << "\"\nrange = " << i * rangeBytes << "-"
                    << (i + 1) * rangeBytes - 1 << "\noutput = \"" << (server.dir() / "curl-part").string() << "\"\n";
            }
        }
        start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("curl", "curl", "-s", "-K", config.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double curls = seconds(start);
        if (received != 2 * fileBytes || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("a side did not fetch every range");
            return;
        }
        std::printf("\n%lld ranges of %lld bytes from a local nginx:\n", static_cast<long long>(count),
                    static_cast<long long>(rangeBytes));
        std::printf("  SystemHTTPClient in memory: %.3f s\n", ours);
        std::printf("  SystemHTTPClient streamed:  %.3f s\n", oursStreamed);
        std::printf("  curl -K (one connection):   %.3f s\n", curls);
        std::printf("  ratio ours / curl: %.2f (memory), %.2f (streamed)\n", ours / curls, oursStreamed / curls);
        state.counters["ratio_memory"] = ours / curls;
        state.counters["ratio_streamed"] = oursStreamed / curls;
    }
}
BENCHMARK(BM_RangedRequestsAgainstCurl)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
