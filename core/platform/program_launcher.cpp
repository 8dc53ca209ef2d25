#include "core/platform/program_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

bool PosixProgramLauncher::start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    ArgumentVector argv(program, arguments);
    // The exec's outcome comes back through a pipe that the exec closes: end
    // of file means it ran, an errno means it did not.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const FileDescriptor reader(report[0]);
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        // The middle process starts the program and leaves at once, so the
        // program is adopted by init and reaped there, never by us.
        ::setsid();
        const pid_t program_pid = ::fork();
        if (program_pid == 0) {
            quietStreamsAndCloseTheRest();
            const unsigned keep = static_cast<unsigned>(report[1]);
            if (keep > 3) ::syscall(SYS_close_range, 3U, keep - 1, 0U);
            ::syscall(SYS_close_range, keep + 1, ~0U, 0U);
            ::execve(argv.pointers[0], argv.pointers.data(), environ);
            const int error = errno;
            [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
            _exit(127);
        }
        if (program_pid < 0) {
            const int error = errno;
            [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
        }
        _exit(0);
    }
    ::close(report[1]);
    int status = 0;
    waitRetrying(middle, &status);
    // The write end closes when the program is executed; an errno arrives
    // instead when it could not be.
    int error = 0;
    ssize_t n = -1;
    do {
        n = ::read(reader.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    return n == 0;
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
