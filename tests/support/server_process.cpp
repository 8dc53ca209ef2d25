#include "tests/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/file_contents.h"
#include "tests/support/loopback_port.h"
#include "tests/support/process_table.h"
#include "tests/support/tool_run.h"

extern char** environ;

namespace tavro::testkit {

namespace {

// How long a server has to end after TERM before it is killed.
constexpr std::chrono::seconds stopGrace{5};
// Attempts on new ports when a server ends before it listens.
constexpr int startAttempts = 5;

// Only async-signal-safe calls between fork and exec: the test program has
// other threads, and one of them may hold a lock the child would need.
[[noreturn]] void execChild(pid_t parent, const char* program, char* const* argv, const char* logFile,
                            int errorPipe) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(logFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        const int error = errno;
        (void)!::write(errorPipe, &error, sizeof error);
        ::_exit(127);
    }
    // Nothing else of the test program's (pipes a test waits on to close,
    // sockets) stays open in a server that may outlive a test.
    if (errorPipe > 3) ::close_range(3, static_cast<unsigned>(errorPipe) - 1, 0);
    ::close_range(static_cast<unsigned>(errorPipe) + 1, UINT_MAX, 0);
    ::execve(program, argv, environ);
    const int error = errno;
    (void)!::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

struct ServerProcess::Holder {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int startError = 0;
    pid_t pid = -1;
    bool ended = false;
    std::thread thread;

    // Runs on the holder's own thread, which must outlive the child.
    void hold(const std::string& program, std::vector<std::string> argv, const std::filesystem::path& logFile) {
        std::vector<char*> args;
        for (auto& argument : argv) args.push_back(argument.data());
        args.push_back(nullptr);
        const std::string log = logFile.string();
        int errorPipe[2];
        if (::pipe2(errorPipe, O_CLOEXEC) != 0) return publishStart(-1, errno);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) execChild(parent, program.c_str(), args.data(), log.c_str(), errorPipe[1]);
        const int forkError = errno;
        ::close(errorPipe[1]);
        if (child < 0) {
            ::close(errorPipe[0]);
            return publishStart(-1, forkError);
        }
        // The pipe closes at exec; an errno arrives when the child failed.
        int execError = 0;
        ssize_t n = 0;
        do {
            n = ::read(errorPipe[0], &execError, sizeof execError);
        } while (n < 0 && errno == EINTR);
        ::close(errorPipe[0]);
        if (n == sizeof execError) {
            ::waitpid(child, nullptr, 0);
            return publishStart(-1, execError);
        }
        publishStart(child, 0);
        // Waits for the end without reaping: until the child is reaped its
        // id cannot be reused, so ending the rest of its group is safe.
        siginfo_t info{};
        int waited = 0;
        do {
            waited = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
        } while (waited < 0 && errno == EINTR);
        std::lock_guard lock(mutex);
        if (waited == 0) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ended = true;
        changed.notify_all();
    }

    void publishStart(pid_t child, int error) {
        std::lock_guard lock(mutex);
        started = true;
        pid = child;
        startError = error;
        ended = child < 0;
        changed.notify_all();
    }
};

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile) {
    const auto found = argv.at(0).find('/') == std::string::npos ? findTool(argv[0]) : std::filesystem::path(argv[0]);
    if (!found) throw std::system_error(ENOENT, std::generic_category(), "cannot find " + argv[0]);
    const std::string program = found->string();
    auto holder = std::make_unique<Holder>();
    Holder* h = holder.get();
    h->thread = std::thread([h, program, argv, logFile] { h->hold(program, argv, logFile); });
    std::unique_lock lock(h->mutex);
    h->changed.wait(lock, [h] { return h->started; });
    const int error = h->startError;
    lock.unlock();
    if (error != 0) {
        h->thread.join();
        throw std::system_error(error, std::generic_category(), "could not start " + argv[0]);
    }
    holder_ = std::move(holder);
}

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess() { stop(); }

ServerProcess::ServerProcess(ServerProcess&& other) noexcept = default;

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
    if (this != &other) {
        stop();
        holder_ = std::move(other.holder_);
    }
    return *this;
}

pid_t ServerProcess::pid() const { return holder_ ? holder_->pid : -1; }

bool ServerProcess::running() const {
    if (!holder_) return false;
    std::lock_guard lock(holder_->mutex);
    return !holder_->ended;
}

bool ServerProcess::waitUntilListening(const std::vector<ListenAddress>& addresses,
                                       std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        bool all = true;
        for (const auto& address : addresses) all = all && processListensOn(pid(), address.host, address.port);
        if (all) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void ServerProcess::stop() {
    if (!holder_) return;
    Holder& h = *holder_;
    {
        std::unique_lock lock(h.mutex);
        // Under the lock the child is not yet reaped, so its group id is
        // still its own.
        if (!h.ended) ::kill(-h.pid, SIGTERM);
        if (!h.changed.wait_for(lock, stopGrace, [&] { return h.ended; })) {
            ::kill(-h.pid, SIGKILL);
            h.changed.wait(lock, [&] { return h.ended; });
        }
    }
    h.thread.join();
    holder_.reset();
}

StartedServer startOnFreePorts(const ServerLaunch& launch) {
    for (int attempt = 0; attempt < startAttempts; ++attempt) {
        StartedServer started;
        std::vector<ListenAddress> addresses;
        for (int i = 0; i < launch.portCount; ++i) {
            started.ports.push_back(freeLoopbackPort());
            for (const auto& host : launch.hosts) addresses.push_back({host, started.ports.back()});
        }
        started.process = ServerProcess(launch.prepare(started.ports), launch.output);
        if (started.process.waitUntilListening(addresses)) return started;
        if (started.process.running()) break;  // up, but not listening: not a lost port
    }
    std::string logs;
    for (const auto& file : launch.logs) {
        try {
            logs += "\n" + readFile(file);
        } catch (const std::runtime_error&) {
        }
    }
    try {
        logs += "\n" + readFile(launch.output);
    } catch (const std::runtime_error&) {
    }
    throw std::runtime_error("the server did not come up:" + logs);
}

}  // namespace tavro::testkit
