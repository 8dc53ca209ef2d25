// The request server under load, raced against minimal JSON-lines servers
// on the same kind of socket: 64 clients at once, each sending a hello and
// a list request (the queue holds 512 rows) and reading each reply before
// the next request, for a fixed time.
//
//  - Ours: ipc_bench_server, the application's listener, peer gate and
//    request server over a 512-row queue; the clients are the host program
//    installed beside it, so every connection passes the real peer check.
//  - Echo: ipc_echo_server answering each line with itself, the bare cost
//    of the socket round trip for a short line.
//  - Same bytes: ipc_echo_server answering each request with the reply our
//    server gave to it (recorded first), so both move the same bytes and
//    the difference is what our server does with a request.
//
// Each server is started through /usr/bin/time (its peak resident memory is
// reported), the sides alternate over several pairs and the median and
// spread of each figure and ratio are printed; every reply of every run is
// checked against the request (echo) or the recorded reply. A last pair
// runs ours with 1,000 idle connections and 16 over-long lines held open
// during the load, to show the memory it keeps for them.
//
// Goal (issue): at least half the echo server's message rate, and a 99th
// percentile latency under 10 ms.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "bench/process_race.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro::bench;

constexpr int kClients = 64;
constexpr double kSeconds = 4;
constexpr int kPairs = 3;

struct LoadResult {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
    long failures = 0;
    std::size_t messages = 0;
};

LoadResult parseLoad(const std::string& line) {
    std::istringstream in(line);
    LoadResult r;
    std::string key;
    double seconds = 0;
    std::size_t held = 0;
    in >> key >> r.messages >> key >> seconds >> key >> r.rate >> key >> r.p50 >> key >> r.p99 >> key >> r.failures >>
        key >> held;
    if (!in) throw std::runtime_error("unreadable load report: " + line);
    return r;
}

// A server program running through /usr/bin/time until stopped.
class RunningServer {
public:
    RunningServer(std::vector<std::string> argv, const fs::path& scratch, const fs::path& socket)
        : report_(scratch / ("time-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
        std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", report_.string()};
        full.insert(full.end(), argv.begin(), argv.end());
        std::vector<char*> args;
        for (auto& a : full) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            throw std::runtime_error("cannot start " + argv.front());
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(socket)) throw std::runtime_error(argv.front() + " did not listen");
    }
    // Stops the server; its peak resident memory in MiB.
    double stop() {
        // The server itself is stopped; /usr/bin/time then reports and exits.
        const std::string children =
            readWhole("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        if (children.empty()) throw std::runtime_error("the server is gone");
        ::kill(static_cast<pid_t>(std::stol(children)), SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        const double mib = std::stod(readWhole(report_)) / 1024.0;
        fs::remove(report_);
        return mib;
    }

private:
    static inline int counter_ = 0;
    fs::path report_;
    pid_t pid_ = -1;
};

struct Side {
    std::string name;
    std::vector<LoadResult> loads;
    std::vector<double> memory;
};

void BM_SixtyFourClientsAgainstJsonLinesServers(benchmark::State& state) {
    for (auto _ : state) {
        ScratchFolder scratch("tavro-ipc-load");
        const fs::path bin = scratch.path() / "Tavro" / "bin";
        fs::create_directories(bin);
        fs::copy_file(benchProgram("ipc_load_client"), bin / "TavroHost");
        const std::string client = (bin / "TavroHost").string();
        const fs::path socket = scratch.path() / "host.sock";
        const fs::path recorded = scratch.path() / "replies.txt";

        const std::vector<std::string> ours{benchProgram("ipc_bench_server"), "--socket", socket.string(), "--app",
                                            (bin / "Tavro").string(), "--rows", "512", "--folder",
                                            scratch.path().string()};
        const std::vector<std::string> echo{benchProgram("ipc_echo_server"), "--socket", socket.string()};
        std::vector<std::string> sameBytes = echo;
        sameBytes.insert(sameBytes.end(), {"--replies", recorded.string()});

        {
            RunningServer server(ours, scratch.path(), socket);
            if (runMeasured({client, "--socket", socket.string(), "--record", recorded.string()}, scratch.path())
                    .output.size() != 0)
                throw std::runtime_error("the recorder printed something");
            server.stop();
        }
        std::cout << "recorded replies: " << fs::file_size(recorded) << " bytes (hello and list of 512 rows)\n";

        const auto load = [&](const std::vector<std::string>& serverArgv, const std::string& expect, int flood,
                              Side& side) {
            RunningServer server(serverArgv, scratch.path(), socket);
            std::vector<std::string> argv{client, "--socket", socket.string(), "--clients", std::to_string(kClients),
                                          "--seconds", std::to_string(kSeconds), "--expect", expect};
            if (flood) argv.insert(argv.end(), {"--flood", std::to_string(flood)});
            const LoadResult result = parseLoad(runMeasured(argv, scratch.path()).output);
            side.memory.push_back(server.stop());
            side.loads.push_back(result);
        };

        Side oursSide{"ours"}, echoSide{"echo"}, bytesSide{"same bytes"}, floodSide{"ours under flood"};
        for (int pair = 0; pair < kPairs; ++pair) {
            // Alternate who runs first.
            if (pair % 2 == 0) {
                load(ours, recorded.string(), 0, oursSide);
                load(echo, "echo", 0, echoSide);
                load(sameBytes, recorded.string(), 0, bytesSide);
            } else {
                load(sameBytes, recorded.string(), 0, bytesSide);
                load(echo, "echo", 0, echoSide);
                load(ours, recorded.string(), 0, oursSide);
            }
        }
        load(ours, recorded.string(), 1000, floodSide);

        std::vector<double> vsEcho, vsBytes;
        for (int i = 0; i < kPairs; ++i) {
            vsEcho.push_back(oursSide.loads[i].rate / echoSide.loads[i].rate);
            vsBytes.push_back(oursSide.loads[i].rate / bytesSide.loads[i].rate);
        }
        for (const Side* side : {&oursSide, &echoSide, &bytesSide, &floodSide}) {
            std::vector<double> rates, p50s, p99s;
            long failures = 0;
            for (const auto& l : side->loads) {
                rates.push_back(l.rate);
                p50s.push_back(l.p50);
                p99s.push_back(l.p99);
                failures += l.failures;
            }
            std::cout << side->name << ": " << describe(spreadOf(rates), 0) << " messages/s, p50 "
                      << describe(spreadOf(p50s), 3) << " ms, p99 " << describe(spreadOf(p99s), 3)
                      << " ms, server peak " << describe(spreadOf(side->memory), 1) << " MiB";
            // A reply that differs from the recorded one fails the run
            // outright; a connection the server ended (its client starved
            // past the graces while every slot was taken) only counts.
            if (failures) std::cout << ", " << failures << " exchanges cut";
            std::cout << "\n";
        }
        std::cout << "rate ours/echo " << describe(spreadOf(vsEcho), 3) << ", ours/same-bytes "
                  << describe(spreadOf(vsBytes), 3) << "\n";
        state.counters["ours_msgs_per_s"] = spreadOf([&] {
            std::vector<double> r;
            for (const auto& l : oursSide.loads) r.push_back(l.rate);
            return r;
        }()).median;
        state.counters["ratio_vs_echo"] = spreadOf(vsEcho).median;
        state.counters["ratio_vs_same_bytes"] = spreadOf(vsBytes).median;
    }
}
BENCHMARK(BM_SixtyFourClientsAgainstJsonLinesServers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
