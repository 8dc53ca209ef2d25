/*
 * Starts a program in its own process group, streams its two output pipes to a callback while it
 * runs, and reports how it ended. runExtractorChild builds the pipes and a wake descriptor, spawns
 * through spawnChild, then hands the pid to ChildGroup, whose finish() ends the group and reaps
 * the child on normal, timed-out, cancelled and throwing exits alike. One loop on the calling
 * thread checks cancellation, then child exit, then reads output, then checks the deadline, and
 * sleeps in poll between passes.
 */
#include "core/extract/extractor_child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "core/extract/pipe_drain.h"
#include "core/platform/process_group.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr milliseconds terminationStep{10};
// Caps one drainSome call at 16 reads of up to 64 KiB, about 1 MiB, so a child that writes without
// pause cannot keep the loop from its cancellation and deadline checks.
constexpr int readsPerTurn = 16;

// Sole owner of one descriptor, with -1 meaning none. Moving leaves the source at -1, so each
// descriptor is closed once, and reset() may be repeated.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The posix_spawn family returns its error number instead of setting errno, so `rc` itself becomes
// the error code.
void check(int rc, const char* what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

// Only the read end becomes non-blocking. The write end turns into the child's standard output or
// error, where a full pipe should make the child wait instead of failing its write.
void makePipe(Fd& read, Fd& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    const int flags = ::fcntl(read.get(), F_GETFL);
    if (flags < 0 || ::fcntl(read.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
}

pid_t spawnChild(const ExtractorChildRequest& request, int outWrite, int errWrite) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Destroys both spawn objects on return and also when one of the checks below throws.
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup() {
            ::posix_spawn_file_actions_destroy(actions);
            ::posix_spawnattr_destroy(attributes);
        }
    } cleanup{&actions, &attributes};

    // File actions run in the order they are added. Both dup2 calls must come before the
    // closefrom, which closes every descriptor from 3 up, the original pipe ends included.
    check(::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), "addopen");
    check(::posix_spawn_file_actions_adddup2(&actions, outWrite, STDOUT_FILENO), "adddup2");
    check(::posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO), "adddup2");
    check(::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1), "addclosefrom");
    // A blocked-signal mask and ignored signals survive exec, so both are reset; otherwise the
    // child might never see the SIGTERM that finish() sends. SIGKILL and SIGSTOP are taken out
    // because their handling cannot be changed.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    check(::posix_spawnattr_setflags(&attributes,
                                     POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "setflags");
    // Group 0 means a new group whose id equals the child's pid, which is what lets ChildGroup
    // signal the whole group with kill(-pid).
    check(::posix_spawnattr_setpgroup(&attributes, 0), "setpgroup");
    check(::posix_spawnattr_setsigmask(&attributes, &none), "setsigmask");
    check(::posix_spawnattr_setsigdefault(&attributes, &all), "setsigdefault");

    const std::string executable = request.executable.string();
    // The pointers refer to strings owned by `request` and the locals here, which must stay
    // unchanged until posix_spawn returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environmentText;
    for (const auto& [name, value] : request.environment) environmentText.push_back(name + "=" + value);
    // Pointers are taken only once environmentText is complete, since growing that vector would
    // move its strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : environmentText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "could not start " + executable);
    return pid;
}

// Ends what is left of the child's group and reaps the child, also when an
// exception unwinds the run.
class ChildGroup {
public:
    ChildGroup(pid_t pid, milliseconds grace) : pid_(pid), grace_(grace) {
        // If no pidfd can be opened, pidfd() stays -1 and the run loop notices the exit at its
        // next poll interval instead of at once.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) pidfd_ = Fd(fd);
    }
    ~ChildGroup() { finish(); }
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    int pidfd() const { return pidfd_.get(); }

    // WNOWAIT leaves the exited child unreaped, so its pid, and the group id equal to it, cannot
    // be reused before finish() has sent its signals.
    bool hasExited() {
        if (exited_) return true;
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc != 0 && errno == EINTR);
        // With WNOHANG, waitid also returns 0 while the child still runs, but then si_pid stays 0,
        // so the pid has to be compared too.
        if (rc == 0 && info.si_pid == pid_) exited_ = true;
        return exited_;
    }

    // Sends SIGTERM to the group, looks again every 10 ms, and sends SIGKILL once the grace period
    // is over: with 2000 ms that is at most about 200 looks. Returns the raw wait status; later
    // calls, including the destructor's, return the stored one without signalling again.
    int finish() {
        if (reaped_) return status_;
        if (groupIsAlive()) {
            ::kill(-pid_, SIGTERM);
            const auto giveUpAt = std::chrono::steady_clock::now() + grace_;
            while (groupIsAlive()) {
                if (std::chrono::steady_clock::now() >= giveUpAt) {
                    ::kill(-pid_, SIGKILL);
                    break;
                }
                std::this_thread::sleep_for(terminationStep);
            }
        }
        int status = 0;
        pid_t rc;
        do {
            rc = ::waitpid(pid_, &status, 0);
        } while (rc < 0 && errno == EINTR);
        // A member that ignored SIGTERM after its leader left is gone now too.
        if (auto others = processGroupHasLiveMembers(pid_, pid_); !others || *others) ::kill(-pid_, SIGKILL);
        reaped_ = true;
        status_ = status;
        return status_;
    }

private:
    // The group counts as alive while its leader runs or another member lives. When the members
    // cannot be determined, the group is killed outright and reported as gone, so finish() does
    // not wait out the grace period.
    bool groupIsAlive() {
        if (!hasExited()) return true;
        auto others = processGroupHasLiveMembers(pid_, pid_);
        if (!others) {
            ::kill(-pid_, SIGKILL);
            return false;
        }
        return *others;
    }

    pid_t pid_;
    milliseconds grace_;
    Fd pidfd_;
    bool exited_ = false;
    bool reaped_ = false;
    int status_ = 0;
};

struct Pipe {
    Fd fd;
    ExtractorChildStream stream;
    bool eof = false;
};

// Reads until the pipe is empty, ends or uses up its turns. End of file and unexpected read errors
// both close the pipe and set `eof`, which keeps it out of later polls.
void drainSome(Pipe& pipe, const ExtractorChunkHandler& onChunk) {
    if (pipe.eof) return;
    char chunk[65536];
    for (int i = 0; i < readsPerTurn; ++i) {
        const ssize_t n = ::read(pipe.fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            if (onChunk) onChunk(pipe.stream, std::string_view(chunk, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        pipe.eof = true;
        pipe.fd.reset();
        return;
    }
}

// Rounds up, so 0.3 ms left becomes 1 ms; rounding down to 0 would spin until the deadline. The
// 60-second cap keeps the value within int.
int pollMilliseconds(nanoseconds wait) {
    if (wait <= nanoseconds::zero()) return 0;
    return static_cast<int>(std::min<std::int64_t>(std::chrono::ceil<milliseconds>(wait).count(), 60'000));
}

}  // namespace

ExtractorChildExit runExtractorChild(const ExtractorChildRequest& request, const ExtractorChunkHandler& onChunk,
                                     std::stop_token token, const MonotonicClock& clock) {
    throwIfCancelled(token);
    Fd outRead, outWrite, errRead, errWrite;
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");

    const pid_t pid = spawnChild(request, outWrite.get(), errWrite.get());
    ChildGroup child(pid, request.terminationGrace);
    // The parent's copies must go, or its own open write ends would keep the pipes from ever
    // reaching end of file.
    outWrite.reset();
    errWrite.reset();

    Pipe pipes[2] = {{std::move(outRead), ExtractorChildStream::output}, {std::move(errRead), ExtractorChildStream::error}};
    // Runs on the thread that requests the stop, or right here if the stop has already happened.
    // It is declared after `wake`, so it is unregistered before that descriptor closes.
    std::stop_callback onStop(token, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
    });

    const nanoseconds start = clock.now();
    std::optional<nanoseconds> deadline;
    // A negative timeout counts as zero, which ends the run on the first pass unless the child has
    // already exited.
    if (request.timeout) deadline = start + std::max(*request.timeout, milliseconds::zero());

    bool timedOut = false;
    for (;;) {
        if (token.stop_requested()) {
            // Closing the read ends first means a child stuck writing to a full pipe fails at once
            // instead of sitting there through the grace period.
            for (auto& pipe : pipes) pipe.fd.reset();
            child.finish();
            throw CancellationError();
        }
        // Tested before the deadline, so a child that finished just in time is reported as exited
        // and not as timed out.
        const bool exited = child.hasExited();
        if (exited) break;
        for (auto& pipe : pipes) drainSome(pipe, onChunk);
        const nanoseconds now = clock.now();
        nanoseconds wait = request.pollInterval;
        if (deadline) {
            if (now >= *deadline) {
                timedOut = true;
                break;
            }
            // Sleeps no longer than the time left: with a 100 ms interval and 30 ms to the
            // deadline, 30 ms.
            wait = std::min(wait, *deadline - now);
        }
        // Four entries suffice: two pipes, the pidfd and the wake descriptor. What poll reports is
        // not examined, because the next pass checks every source again.
        pollfd entries[4];
        nfds_t count = 0;
        for (auto& pipe : pipes)
            if (!pipe.eof) entries[count++] = pollfd{pipe.fd.get(), POLLIN, 0};
        if (child.pidfd() >= 0) entries[count++] = pollfd{child.pidfd(), POLLIN, 0};
        entries[count++] = pollfd{wake.get(), POLLIN, 0};
        ::poll(entries, count, pollMilliseconds(wait));
    }

    if (timedOut) {
        // Output still unread at the deadline is dropped; the callback gets nothing more.
        for (auto& pipe : pipes) pipe.fd.reset();
        child.finish();
        ExtractorChildExit result;
        result.outcome = ExtractorChildExit::Outcome::timedOut;
        return result;
    }
    // The child has exited: what it wrote is in the pipes already. Take it
    // without waiting for end of file, which a descendant could withhold.
    for (auto& pipe : pipes) {
        if (pipe.eof) continue;
        std::string rest = drainWithoutBlocking(pipe.fd.get());
        if (!rest.empty() && onChunk) onChunk(pipe.stream, rest);
        pipe.fd.reset();
    }
    const int status = child.finish();
    ExtractorChildExit result;
    if (WIFSIGNALED(status)) {
        result.outcome = ExtractorChildExit::Outcome::signalled;
        result.signal = WTERMSIG(status);
    } else {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace tavro
