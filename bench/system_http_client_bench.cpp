// Whether many small ranged requests to one host keep their connection: a
// file from a local nginx fetched in the file downloader's 256 KiB ranges,
// sequentially, through SystemHTTPClient (in memory, and streamed into a
// file), and by one curl invocation that asks for the same ranges from a
// config file, writing each to a file (curl reuses its connection across
// them). Prints each side's
// time and the ratio ours / curl: near 1 means no reconnect per request.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/http/system_http_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t fileBytes = 64LL * 1024 * 1024;
constexpr std::int64_t rangeBytes = 262'144;

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool accepts(int port) {
    for (int i = 0; i < 500; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Nginx {
public:
    Nginx() {
        char pattern[] = "/tmp/tavro-bench-http-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::create_directories(dir_ / "www");
        {
            std::ofstream data(dir_ / "www" / "data.bin", std::ios::binary);
            std::string block(1 << 20, 'x');
            for (std::int64_t i = 0; i < fileBytes / static_cast<std::int64_t>(block.size()); ++i) data << block;
        }
        port_ = freePort();
        const std::string d = dir_.string();
        std::ofstream conf(dir_ / "nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
             << "events { worker_connections 64; }\nhttp {\n access_log off;\n keepalive_requests 100000;\n"
             << " client_body_temp_path " << d << "/t1;\n proxy_temp_path " << d << "/t2;\n"
             << " fastcgi_temp_path " << d << "/t3;\n uwsgi_temp_path " << d << "/t4;\n scgi_temp_path " << d
             << "/t5;\n server {\n  listen 127.0.0.1:" << port_ << ";\n  root " << d << "/www;\n }\n}\n";
        conf.close();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), nullptr);
            ::_exit(127);
        }
        if (!accepts(port_)) throw std::runtime_error("nginx did not start");
    }
    ~Nginx() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        fs::remove_all(dir_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/data.bin"; }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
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
