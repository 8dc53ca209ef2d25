// The load of the request server's race: `--clients` clients at once, each
// connecting, sending a hello and a list request and reading each reply
// before the next request, `--pairs` times a connection, then connecting
// again, for `--seconds`. Every reply is checked: against the request
// itself (`--expect echo`) or against the recorded replies (`--expect
// FILE`, one line for the hello, one for the list). With `--flood N`, N
// idle connections and 16 connections sending an over-long line are opened
// first and held for the whole run.
//
// Prints one line: messages, seconds, messages per second, the median and
// 99th percentile of the time from a request's write to its whole reply,
// in milliseconds, and the number of failed exchanges.
//
// `--record FILE` sends one hello and one list and writes the two reply
// lines to FILE instead.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "bench/programs/own_peak.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string helloRequest = R"({"type":"hello","clientName":"bench","protocolVersion":2,"requestId":"h"})";
const std::string listRequest = R"({"type":"listJobs","protocolVersion":2,"requestId":"l"})";

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// One connection's reader of reply lines.
class Lines {
public:
    explicit Lines(int fd) : fd_(fd) {}
    bool next(std::string& line) {
        for (;;) {
            const auto end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                line.assign(buffer_, start_, end - start_);
                start_ = end + 1;
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[65536];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

std::string argument(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string socket = argument(argc, argv, "--socket", "");
    if (socket.empty()) return 64;
    const std::string record = argument(argc, argv, "--record", "");
    if (!record.empty()) {
        const int fd = connectTo(socket);
        if (fd < 0) return 2;
        Lines lines(fd);
        std::string hello;
        std::string list;
        if (!writeAll(fd, helloRequest + "\n") || !lines.next(hello) || !writeAll(fd, listRequest + "\n") ||
            !lines.next(list))
            return 3;
        std::ofstream(record) << hello << "\n" << list << "\n";
        ::close(fd);
        return 0;
    }

    const int clients = std::stoi(argument(argc, argv, "--clients", "64"));
    const double seconds = std::stod(argument(argc, argv, "--seconds", "5"));
    const int pairs = std::stoi(argument(argc, argv, "--pairs", "100"));
    const int flood = std::stoi(argument(argc, argv, "--flood", "0"));
    const std::string expect = argument(argc, argv, "--expect", "echo");
    std::string expectedHello = helloRequest;
    std::string expectedList = listRequest;
    if (expect != "echo") {
        std::ifstream in(expect);
        std::getline(in, expectedHello);
        std::getline(in, expectedList);
    }

    std::vector<int> held;
    std::vector<std::thread> longLines;
    for (int i = 0; i < flood; ++i) {
        const int fd = connectTo(socket);
        if (fd >= 0) held.push_back(fd);
    }
    for (int i = 0; i < (flood > 0 ? 16 : 0); ++i) {
        longLines.emplace_back([&socket] {
            const int fd = connectTo(socket);
            if (fd < 0) return;
            writeAll(fd, std::string(2 * 1'048'576, 'x'));
            ::close(fd);
        });
    }

    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<long> failures{0};
    std::atomic<long> refused{0};    // connect failed
    std::atomic<long> cut{0};        // the connection ended before a reply
    std::atomic<long> mismatched{0}; // a reply other than the one expected
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            mine.reserve(1 << 16);
            std::string reply;
            while (Clock::now() < deadline) {
                const int fd = connectTo(socket);
                if (fd < 0) {
                    ++failures;
                    ++refused;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                Lines lines(fd);
                for (int p = 0; p < pairs && Clock::now() < deadline; ++p) {
                    for (int which = 0; which < 2; ++which) {
                        const std::string& request = which == 0 ? helloRequest : listRequest;
                        const std::string& expected = which == 0 ? expectedHello : expectedList;
                        const auto asked = Clock::now();
                        if (!writeAll(fd, request + "\n") || !lines.next(reply)) {
                            ++failures;
                            ++cut;
                            p = pairs;
                            break;
                        }
                        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                        if (reply != expected) {
                            ++failures;
                            ++mismatched;
                        }
                    }
                }
                ::close(fd);
            }
            const std::lock_guard guard(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& thread : longLines) thread.join();
    for (const int fd : held) ::close(fd);

    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * latencies.size()))];
    };
    std::printf("messages %zu seconds %.3f rate %.1f p50_ms %.3f p99_ms %.3f failures %ld held %zu"
                " (refused %ld, cut %ld, mismatched %ld)\n",
                latencies.size(), elapsed, latencies.size() / elapsed, percentile(0.5), percentile(0.99),
                failures.load(), held.size(), refused.load(), cut.load(), mismatched.load());
    return mismatched.load() == 0 ? 0 : 1;
}
