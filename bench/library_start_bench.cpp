// The application's start with a large library (TAVRO_BENCH_ROWS finished
// downloads, default 50,000, each with its capture, file, check and
// thumbnail path), against the core's own share of that start:
//   - ours: the Tavro program itself, started as a user starts it (offscreen,
//     a home of its own), from the exec until its bridge socket accepts a
//     connection. The application binds that socket only once it has
//     restored the queue, taken its picture and brought the window's lists
//     up to date, so this is "restored, listed and listening". Its resident
//     memory (our process alone; it starts no other) is read from /proc
//     then, again once it has sat idle for a second, and its peak.
//   - the core: bench/programs/queue_load on the same file, the queue built
//     as the application builds it, restored, and its first picture taken;
//     from the exec until it says so, with its memory then.
// The two alternate over TAVRO_BENCH_PAIRS pairs (default 3) after one
// untimed run of each; printed are the medians and spreads of each side
// (the goal, under a second, holds the application's whole start, as a user
// waits for it), of the application's time beyond the core's, pair by pair,
// and of the application's memory (goal: under 100 MiB).
// Checked: the core lists every row of the file, the application is still
// up when it listens, and after SIGTERM has ended it the job file still
// holds every row.
//
// Not a race against another tool: nothing else starts from this file.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/library_rows.h"
#include "bench/process_race.h"
#include "core/queue/jobs_file.h"
#include "tests/support/file_contents.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavro::bench::describe;
using tavro::bench::spreadOf;

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

double statusMiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024.0;  // kB
    }
    return 0;
}

pid_t spawn(const std::vector<std::string>& argv, int standardOutput) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (standardOutput >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardOutput, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error("cannot start " + argv.front());
    return pid;
}

int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool connects(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

struct CoreRun {
    double seconds = 0;
    double residentMiB = 0;
    double peakMiB = 0;
};

struct AppRun {
    double seconds = 0;
    double residentMiB = 0;  // when it listens
    double settledMiB = 0;   // a second later
    double peakMiB = 0;
};

class LibraryStart {
public:
    explicit LibraryStart(int rows) : rows_(rows), scratch_("tavro-library-start") {
        home_ = scratch_.path() / "home";
        runtime_ = scratch_.path() / "run";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        jobsFile_ = home_ / ".local/share/Tavro/jobs.json";
        fs::create_directories(home_ / "Downloads");
        tavro::bench::writeLibraryFile(rows_, jobsFile_, home_ / "Downloads");
        fs::create_directories(jobsFile_.parent_path());
        fs::permissions(jobsFile_.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    }

    CoreRun core() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn({tavro::bench::benchProgram("queue_load"), jobsFile_.string(),
                                 (scratch_.path() / "core").string()},
                                ends[1]);
        ::close(ends[1]);
        std::string line;
        char c = 0;
        while (::read(ends[0], &c, 1) == 1 && c != '\n') line += c;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::close(ends[0]);
        const int status = reap(pid);
        std::size_t listed = 0;
        long rss = 0;
        long hwm = 0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(line.c_str(), "rows=%zu rss_kib=%ld hwm_kib=%ld", &listed, &rss, &hwm) != 3)
            throw std::runtime_error("queue_load failed: " + line);
        if (listed != static_cast<std::size_t>(rows_))
            throw std::runtime_error("the core listed " + std::to_string(listed) + " rows");
        return {seconds, static_cast<double>(rss) / 1024.0, static_cast<double>(hwm) / 1024.0};
    }

    AppRun app() {
        const fs::path socket = runtime_ / "tavro" / "host.sock";
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = spawn({"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home_.string(),
                                 "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
                                 "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
                                 "XDG_RUNTIME_DIR=" + runtime_.string(), "QT_QPA_PLATFORM=offscreen",
                                 TAVRO_APP_PROGRAM},
                                -1);
        tavro::bench::stopServerWhenInterrupted(pid);
        AppRun run;
        const auto limit = start + 600s;
        while (!connects(socket)) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("Tavro ended before it listened");
            if (std::chrono::steady_clock::now() > limit) {
                ::kill(pid, SIGKILL);
                reap(pid);
                throw std::runtime_error("Tavro did not listen within 10 minutes");
            }
            std::this_thread::sleep_for(2ms);
        }
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.residentMiB = statusMiB(pid, "VmRSS");
        std::this_thread::sleep_for(1s);
        run.settledMiB = statusMiB(pid, "VmRSS");
        run.peakMiB = statusMiB(pid, "VmHWM");
        ::kill(pid, SIGTERM);
        const int status = reap(pid);
        tavro::bench::stopServerWhenInterrupted(0);
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            throw std::runtime_error("Tavro failed before SIGTERM ended it");
        const auto kept = tavro::decodeJobsFile(tavro::testkit::readFile(jobsFile_));
        if (kept.size() != static_cast<std::size_t>(rows_))
            throw std::runtime_error("the job file holds " + std::to_string(kept.size()) + " rows afterwards");
        return run;
    }

private:
    int rows_;
    tavro::bench::ScratchFolder scratch_;
    fs::path home_;
    fs::path runtime_;
    fs::path jobsFile_;
};

void BM_LibraryStartVsCoreLoad(benchmark::State& state) {
    const int rows = envInt("TAVRO_BENCH_ROWS", 50'000);
    const int pairs = std::max(1, envInt("TAVRO_BENCH_PAIRS", 3));
    for (auto _ : state) {
        try {
            LibraryStart start(rows);
            start.core();
            start.app();
            std::vector<double> coreSeconds, appSeconds, beyond, coreMiB, corePeakMiB, appMiB, settledMiB, peakMiB,
                appOverCore;
            for (int i = 0; i < pairs; ++i) {
                CoreRun core;
                AppRun app;
                if (i % 2 == 0) {
                    app = start.app();
                    core = start.core();
                } else {
                    core = start.core();
                    app = start.app();
                }
                coreSeconds.push_back(core.seconds);
                appSeconds.push_back(app.seconds);
                beyond.push_back(app.seconds - core.seconds);
                coreMiB.push_back(core.residentMiB);
                corePeakMiB.push_back(core.peakMiB);
                appMiB.push_back(app.residentMiB);
                settledMiB.push_back(app.settledMiB);
                peakMiB.push_back(app.peakMiB);
                appOverCore.push_back(app.settledMiB - core.residentMiB);
            }
            const auto wholeSpread = spreadOf(appSeconds);
            const auto beyondSpread = spreadOf(beyond);
            const auto settledSpread = spreadOf(settledMiB);
            std::printf("\n| work (%d rows) | Tavro | core alone | goal |\n|---|---|---|---|\n", rows);
            std::printf("| start-up: exec to restored, listed and listening | %s s | load + picture %s s | < 1 s: %s |\n",
                        describe(wholeSpread, 2).c_str(), describe(spreadOf(coreSeconds), 2).c_str(),
                        wholeSpread.median < 1.0 ? "met" : "not met");
            std::printf("| start-up beyond the core's own load, per pair | %s s | — | — |\n",
                        describe(beyondSpread, 2).c_str());
            std::printf("| resident memory when listening | %s MiB | %s MiB | — |\n",
                        describe(spreadOf(appMiB), 1).c_str(), describe(spreadOf(coreMiB), 1).c_str());
            std::printf("| resident memory a second later | %s MiB | — | < 100 MiB: %s |\n",
                        describe(settledSpread, 1).c_str(), settledSpread.median < 100.0 ? "met" : "not met");
            std::printf("| peak resident memory | %s MiB | %s MiB | — |\n", describe(spreadOf(peakMiB), 1).c_str(),
                        describe(spreadOf(corePeakMiB), 1).c_str());
            std::printf("| the application's memory beyond the core's, per pair | %s MiB | — | — |\n",
                        describe(spreadOf(appOverCore), 1).c_str());
            std::printf("(median (lowest–highest) of %d alternating pairs after one untimed run of each)\n", pairs);
            state.counters["app_start_s"] = wholeSpread.median;
            state.counters["app_beyond_core_s"] = beyondSpread.median;
            state.counters["app_settled_MiB"] = settledSpread.median;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
    }
}
BENCHMARK(BM_LibraryStartVsCoreLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
