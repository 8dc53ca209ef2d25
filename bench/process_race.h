#pragma once
// What the process races of the benchmarks share. Our side runs as a small
// program of bench/programs, started exactly like the peer tool: the same
// way of starting (through /usr/bin/time, which reports the peak resident
// memory of the program it runs), the same input file, output read the
// same way; the two alternate over several pairs and each figure is given
// as its median and spread. Inputs live in a scratch folder under TMPDIR
// that is removed at the end, also when the run is interrupted.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavro::bench {

namespace fs = std::filesystem;

namespace detail {

// The folder an interrupted run must remove. A signal handler can only read
// what was stored before it runs, so the path is kept here, once per process.
inline char scratchToRemove[PATH_MAX] = {};
// A server the races run against, which lives in a process group of its
// own and would otherwise outlive an interrupted run.
inline pid_t serverToStop = 0;

// Removes the folder with rm, which only needs calls a signal handler may
// make (fork, execve, waitpid), then lets the signal end the program.
inline void removeScratchAndDie(int signal) {
    if (serverToStop > 0) kill(serverToStop, SIGKILL);
    if (scratchToRemove[0] != '\0') {
        const pid_t pid = fork();
        if (pid == 0) {
            char rm[] = "/bin/rm";
            char flags[] = "-rf";
            char end[] = "--";
            char* argv[] = {rm, flags, end, scratchToRemove, nullptr};
            char* envp[] = {nullptr};
            execve(rm, argv, envp);
            _exit(127);
        }
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace detail

// A fresh folder under TMPDIR (or /tmp), removed with everything in it by
// the destructor, or by SIGINT, SIGTERM or SIGHUP before they end the
// program. One at a time per process.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder in " + pattern);
        path_ = pattern;
        if (path_.native().size() >= sizeof detail::scratchToRemove) throw std::runtime_error("TMPDIR path too long");
        std::strcpy(detail::scratchToRemove, path_.c_str());
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, detail::removeScratchAndDie);
    }
    ~ScratchFolder() {
        if (heldTemporaryFiles_) {
            if (previousTmpdir_) {
                ::setenv("TMPDIR", previousTmpdir_->c_str(), 1);
            } else {
                ::unsetenv("TMPDIR");
            }
        }
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
        detail::scratchToRemove[0] = '\0';
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

    // Makes this folder TMPDIR for this program and what it starts, so the
    // temporary folders of a server, of ffmpeg and of either side go with it,
    // interrupted or not. Until the destructor, which restores the old value.
    void holdTemporaryFiles() {
        if (heldTemporaryFiles_) return;
        if (const char* tmp = std::getenv("TMPDIR")) previousTmpdir_ = tmp;
        ::setenv("TMPDIR", path_.c_str(), 1);
        heldTemporaryFiles_ = true;
    }

private:
    fs::path path_;
    bool heldTemporaryFiles_ = false;
    std::optional<std::string> previousTmpdir_;
};

// Stops `pid` with SIGKILL when SIGINT, SIGTERM or SIGHUP end the program
// while a ScratchFolder exists; 0 forgets it. One at a time per process.
inline void stopServerWhenInterrupted(pid_t pid) { detail::serverToStop = pid; }

struct ProcessRun {
    double seconds = 0;   // wall time from start to exit
    // Peak resident memory of the largest process of the tree the program
    // started (for a download that remuxes, ffmpeg's when it is larger).
    double peakMiB = 0;
    // The program's own peak, when it is one of ours (bench/programs/own_peak.h).
    std::optional<double> ownPeakMiB;
    std::string output;   // what it wrote on standard output
};

inline std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program to start: its command line (argv[0] looked up on PATH) and
// where its standard output goes: a file (created or emptied), or, when
// absent, back to the caller in ProcessRun::output.
struct Command {
    std::vector<std::string> argv;
    std::optional<fs::path> standardOutput;

    Command(std::initializer_list<std::string> arguments) : argv(arguments) {}
    Command(std::vector<std::string> arguments, std::optional<fs::path> output = std::nullopt)
        : argv(std::move(arguments)), standardOutput(std::move(output)) {}
};

// Runs the command through /usr/bin/time with standard input from
// /dev/null and standard error discarded. Throws when it cannot start or
// does not exit with 0.
inline ProcessRun runMeasured(const Command& command, const fs::path& scratch) {
    const fs::path report = scratch / "time-report";
    // Where a program of ours writes its own peak as it exits.
    const fs::path ownPeak = scratch / "own-peak";
    std::error_code ignored;
    fs::remove(ownPeak, ignored);
    ::setenv("TAVRO_OWN_PEAK_FILE", ownPeak.c_str(), 1);
    std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    full.insert(full.end(), command.argv.begin(), command.argv.end());
    std::vector<char*> args;
    for (std::string& a : full) args.push_back(a.data());
    args.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (command.standardOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, command.standardOutput->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::unsetenv("TAVRO_OWN_PEAK_FILE");
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (started != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + command.argv.front());
    }
    ProcessRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command.argv.front() + " failed");
    const std::string kib = readWhole(report);
    fs::remove(report);
    run.peakMiB = std::stod(kib) / 1024.0;
    if (fs::exists(ownPeak)) {
        run.ownPeakMiB = std::stod(readWhole(ownPeak)) / 1024.0;
        fs::remove(ownPeak);
    }
    return run;
}

// A program of bench/programs, built beside the benchmark that runs it.
inline std::string benchProgram(const std::string& name) {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find this program");
    const fs::path program = self.parent_path() / name;
    if (!fs::exists(program)) throw std::runtime_error("missing " + program.string() + "; build the bench preset");
    return program.string();
}

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

inline Spread spreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "0.071 (0.065–0.080)" with the given number of decimals.
inline std::string describe(const Spread& s, int decimals) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f–%.*f)", decimals, s.median, decimals, s.low, decimals, s.high);
    return text;
}

// Our program and the peer, `pairs` times each, alternating which starts
// first; each output must pass its check. Returns the runs of each side.
template <class OurCheck, class PeerCheck>
std::pair<std::vector<ProcessRun>, std::vector<ProcessRun>> race(const Command& ours, const Command& peer, int pairs,
                                                                 const fs::path& scratch, OurCheck ourCheck,
                                                                 PeerCheck peerCheck) {
    // One untimed run of each first, so both find their files and libraries
    // in the page cache.
    ourCheck(runMeasured(ours, scratch).output);
    peerCheck(runMeasured(peer, scratch).output);
    std::vector<ProcessRun> ourRuns;
    std::vector<ProcessRun> peerRuns;
    for (int i = 0; i < pairs; ++i) {
        const bool oursFirst = i % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == oursFirst) {
                ourRuns.push_back(runMeasured(ours, scratch));
                ourCheck(ourRuns.back().output);
            } else {
                peerRuns.push_back(runMeasured(peer, scratch));
                peerCheck(peerRuns.back().output);
            }
        }
    }
    return {ourRuns, peerRuns};
}

inline void printTableHead() {
    std::printf("\n| work | Tavro | peer | ratio | goal |\n|---|---|---|---|---|\n");
}

// The medians and spreads of a race: each side's wall time and peak memory,
// and the ratio of our time over the peer's, pair by pair.
struct RaceFigures {
    Spread ours;
    Spread peer;
    Spread ratio;
    Spread ourMiB;     // our tree's largest process
    Spread ourOwnMiB;  // our process alone (0 when it did not say)
    Spread peerMiB;
};

inline RaceFigures figuresOf(const std::vector<ProcessRun>& ours, const std::vector<ProcessRun>& peer) {
    std::vector<double> ourSeconds, peerSeconds, ratios, ourMiB, ourOwnMiB, peerMiB;
    for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
        ourSeconds.push_back(ours[i].seconds);
        peerSeconds.push_back(peer[i].seconds);
        ratios.push_back(ours[i].seconds / peer[i].seconds);
        ourMiB.push_back(ours[i].peakMiB);
        ourOwnMiB.push_back(ours[i].ownPeakMiB.value_or(0));
        peerMiB.push_back(peer[i].peakMiB);
    }
    return {spreadOf(ourSeconds), spreadOf(peerSeconds), spreadOf(ratios),
            spreadOf(ourMiB),     spreadOf(ourOwnMiB),   spreadOf(peerMiB)};
}

// One row of the table for a race of wall times, with the goal "our time
// at most `goal` times the peer's" (none when absent), and a line on how
// the figures were taken.
inline void printTimeRow(const std::string& work, const std::string& peerName, const RaceFigures& f, int pairs,
                         std::optional<double> goal) {
    std::string verdict = "none named";
    if (goal) {
        char text[96];
        if (f.ratio.median <= *goal) {
            std::snprintf(text, sizeof text, "≤ %g: met", *goal);
        } else {
            std::snprintf(text, sizeof text, "≤ %g: not met: %.2f over", *goal, f.ratio.median - *goal);
        }
        verdict = text;
    }
    printTableHead();
    std::printf("| %s | %s s | %s %s s | %s | %s |\n", work.c_str(), describe(f.ours, 2).c_str(), peerName.c_str(),
                describe(f.peer, 2).c_str(), describe(f.ratio, 2).c_str(), verdict.c_str());
    std::printf("(median (lowest–highest) of %d alternating pairs; ratio: our time over the peer's per pair; "
                "peak memory: our process %s MiB, the largest process of our tree %s MiB, peer %s MiB)\n",
                pairs, describe(f.ourOwnMiB, 1).c_str(), describe(f.ourMiB, 1).c_str(), describe(f.peerMiB, 1).c_str());
}

}  // namespace tavro::bench
