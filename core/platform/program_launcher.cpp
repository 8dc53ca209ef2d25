#include "core/platform/program_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "core/platform/file_descriptor.h"

extern char** environ;

namespace tavro {
namespace {

// argv for execve, built before any fork: nothing may allocate in a child
// of a threaded process.
struct ArgumentVector {
    std::vector<std::string> storage;
    std::vector<char*> pointers;

    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
        storage.push_back(program.string());
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        for (auto& text : storage) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
};

void quietStreamsAndCloseTheRest() {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
    }
}

pid_t waitRetrying(pid_t child, int* status) {
    pid_t result = -1;
    do {
        result = ::waitpid(child, status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

// What the processes of a launch report through their pipe, one record each.
struct LaunchReport {
    enum Kind : int { execFailed = 1, ended = 2, stillRunning = 3 };
    int kind = 0;
    int value = 0;  // the errno, or the wait status
};

// Written whole or not at all: a record is far below the pipe's atomic size.
void sendReport(int fd, LaunchReport report) {
    [[maybe_unused]] const auto written = ::write(fd, &report, sizeof report);
}

// Starts the program from a middle process in a session of its own and,
// with `watchMilliseconds`, watches it that long; the middle process then
// leaves, so the program is adopted by init and reaped there, never by us.
// Every process of the launch reports through one pipe that the exec
// closes: its end of file means every report is in.
LaunchOutcome startProgram(const ArgumentVector& argv, std::optional<int> watchMilliseconds) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return LaunchOutcome::failed;
    const FileDescriptor reader(report[0]);
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[1]);
        return LaunchOutcome::failed;
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        const pid_t programPid = ::fork();
        if (programPid == 0) {
            quietStreamsAndCloseTheRest();
            const unsigned keep = static_cast<unsigned>(report[1]);
            if (keep > 3) ::syscall(SYS_close_range, 3U, keep - 1, 0U);
            ::syscall(SYS_close_range, keep + 1, ~0U, 0U);
            ::execve(argv.pointers[0], argv.pointers.data(), environ);
            sendReport(report[1], {LaunchReport::execFailed, errno});
            _exit(127);
        }
        if (programPid < 0) {
            sendReport(report[1], {LaunchReport::execFailed, errno});
            _exit(0);
        }
        if (!watchMilliseconds) _exit(0);
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, programPid, 0));
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            int ready = -1;
            do {
                ready = ::poll(&entry, 1, *watchMilliseconds);
            } while (ready < 0 && errno == EINTR);
            int status = 0;
            if (ready > 0 && ::waitpid(programPid, &status, WNOHANG) == programPid) {
                sendReport(report[1], {LaunchReport::ended, status});
                _exit(0);
            }
        }
        sendReport(report[1], {LaunchReport::stillRunning, 0});
        _exit(0);
    }
    ::close(report[1]);
    int status = 0;
    waitRetrying(middle, &status);
    LaunchOutcome outcome = LaunchOutcome::running;
    bool execFailed = false;
    LaunchReport received;
    for (;;) {
        const ssize_t n = ::read(reader.get(), &received, sizeof received);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof received)) break;
        if (received.kind == LaunchReport::execFailed) execFailed = true;
        if (received.kind == LaunchReport::ended)
            outcome = WIFEXITED(received.value) && WEXITSTATUS(received.value) == 0 ? LaunchOutcome::handedOver
                                                                                   : LaunchOutcome::failed;
    }
    return execFailed ? LaunchOutcome::failed : outcome;
}

}  // namespace

LaunchOutcome PosixProgramLauncher::launch(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           std::chrono::milliseconds watch) {
    const ArgumentVector argv(program, arguments);
    return startProgram(argv, static_cast<int>(std::clamp<std::int64_t>(watch.count(), 0, 3'600'000)));
}

bool PosixProgramLauncher::start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const ArgumentVector argv(program, arguments);
    return startProgram(argv, std::nullopt) != LaunchOutcome::failed;
}

std::optional<int> PosixProgramLauncher::run(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             std::chrono::milliseconds limit) {
    ArgumentVector argv(program, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::nullopt;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv.pointers[0], &actions, &attributes, argv.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::nullopt;

    const int raw = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool ended = false;
    if (raw >= 0) {
        const FileDescriptor pidfd(raw);
        pollfd entry{pidfd.get(), POLLIN, 0};
        int ready = -1;
        do {
            ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        ended = ready > 0;
    }
    if (!ended) ::kill(-child, SIGKILL);  // its session's group: nothing of it stays
    int status = 0;
    if (waitRetrying(child, &status) != child || !ended || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace tavro
