#pragma once
// Runs of the crash client (queue_crash_client.cpp) for the queue's kill
// tests: the program started with its standard output on a pipe, the
// folders of one case, and the checks of how a run ended.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/file_contents.h"

extern char** environ;

namespace tavro::testkit {

// A run of the crash client with its standard output on a pipe.
class CrashClient {
public:
    explicit CrashClient(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), TAVRO_TEST_QUEUE_CRASH);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        output_ = ends[0];
        if (spawned != 0) throw std::runtime_error("cannot start the crash client");
    }
    ~CrashClient() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    CrashClient(const CrashClient&) = delete;
    CrashClient& operator=(const CrashClient&) = delete;

    // The next line it wrote; absent once it closed its output.
    std::optional<std::string> line() { return line(std::nullopt); }
    // The same, absent too when none came within `limit`.
    std::optional<std::string> line(std::optional<std::chrono::milliseconds> limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            if (limit) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return std::nullopt;
                pollfd readable{.fd = output_, .events = POLLIN, .revents = 0};
                const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) return std::nullopt;
            }
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    void kill() { ::kill(pid_, SIGKILL); }
    // Its wait status once it ended.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
    int output_ = -1;
    std::string pending_;
};

// The crash client's support and download folders for one case, made; the
// download folder under `outputRoot` when one is given.
struct CaseFolders {
    std::filesystem::path support;
    std::filesystem::path output;
};
inline CaseFolders caseFolders(const std::filesystem::path& root, std::string_view name,
                               const std::filesystem::path& outputRoot = {}) {
    CaseFolders folders{root / name / "support", (outputRoot.empty() ? root : outputRoot) / name / "Downloads"};
    std::filesystem::create_directories(folders.support);
    std::filesystem::create_directories(folders.output);
    return folders;
}

// Reads what the client writes until it ends, then whether it ended
// killed (SIGKILL), by its own crash mode or by the test.
inline ::testing::AssertionResult endedKilled(CrashClient& client) {
    while (client.line()) {
    }
    const int status = client.wait();
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << status;
}

// One row as "run" and "resume" print it: "jobId state verdict path".
struct PrintedRow {
    std::string jobId;
    std::string state;
    std::string verdict;
    std::filesystem::path path;
};
inline std::optional<PrintedRow> parsePrintedRow(std::string_view line) {
    PrintedRow row;
    std::string* fields[] = {&row.jobId, &row.state, &row.verdict};
    for (std::string* field : fields) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        *field = std::string(line.substr(0, space));
        line.remove_prefix(space + 1);
    }
    row.path = std::string(line);
    return row;
}

// Whether a process still runs whose command line names `folder` (the
// ffmpeg of a killed join, which ends once its input pipes close).
inline bool aToolWritesInto(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string commandLine;
        try {
            commandLine = readFile(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue;
        }
        if (commandLine.find(folder.string()) != std::string::npos &&
            commandLine.find("tavro-test-queue-crash") == std::string::npos)
            return true;
    }
    return false;
}

// Waits up to `limit` until no tool names `folder`; false when one still
// does.
inline bool toolsEndedIn(const std::filesystem::path& folder,
                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (aToolWritesInto(folder)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tavro::testkit
