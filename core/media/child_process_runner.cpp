#include "core/media/child_process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/platform/file_descriptor.h"
#include "core/platform/process_group.h"
#include "core/util/cancellation.h"

extern char** environ;

namespace tavro {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Waits that only pace the clean-up run on real time, so an injected clock
// that stands still cannot hang a termination.
constexpr milliseconds terminationPollStep{10};
// Reads per stream per turn: a child that writes as fast as we read must not
// keep the loop from looking at the clock.
constexpr int readsPerTurn = 16;

struct PipePair {
    FileDescriptor read;
    FileDescriptor write;
};

PipePair makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    PipePair pair{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
    // Only our end is non-blocking; the child's end keeps its own file
    // description and stays blocking as programs expect.
    int flags = ::fcntl(pair.read.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pair.read.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    return pair;
}

struct Stream {
    ChildOutputStream name;
    FileDescriptor fd;
    OutputCapture capture;
    std::string bytes;
    bool eof = false;
    bool exceeded = false;
    bool truncated = false;

    void append(const char* data, std::size_t size) {
        const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(capture.limit, 0));
        switch (capture.overflow) {
            case OutputCapture::Overflow::fail:
                if (exceeded) return;
                if (size > limit - bytes.size()) {
                    exceeded = true;
                    bytes.clear();
                } else {
                    bytes.append(data, size);
                }
                return;
            case OutputCapture::Overflow::keepHead: {
                std::size_t room = limit - bytes.size();
                if (size > room) truncated = true;
                bytes.append(data, std::min(size, room));
                return;
            }
            case OutputCapture::Overflow::keepTail:
                if (size >= limit) {
                    if (size > limit || !bytes.empty()) truncated = true;
                    bytes.assign(data + (size - limit), limit);
                } else {
                    bytes.append(data, size);
                    if (bytes.size() > limit) {
                        truncated = true;
                        bytes.erase(0, bytes.size() - limit);
                    }
                }
                return;
        }
    }

    // Reads what the pipe holds now, a bounded amount per call.
    void drain(const ChildOutputHandler& onOutput) {
        if (eof || fd.get() < 0) return;
        char chunk[ChildProcessLimits::readChunkBytes];
        for (int i = 0; i < readsPerTurn; ++i) {
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n > 0) {
                if (onOutput) onOutput(name, std::string_view(chunk, static_cast<std::size_t>(n)));
                append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            eof = true;  // end of file, or a read error that ends the stream alike
            fd = FileDescriptor();
            return;
        }
    }
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnAttributes() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* attributes() { return &attributes_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
};

void check(int rc, const char* what) {
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
}

pid_t spawn(const ChildProcessRequest& request, int outWrite, int errWrite) {
    SpawnAttributes spawnAttributes;
    auto* actions = spawnAttributes.actions();
    check(::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          "posix_spawn_file_actions_addopen");
    check(::posix_spawn_file_actions_adddup2(actions, outWrite, STDOUT_FILENO),
          "posix_spawn_file_actions_adddup2");
    check(::posix_spawn_file_actions_adddup2(actions, errWrite, STDERR_FILENO),
          "posix_spawn_file_actions_adddup2");
    // Passed descriptors are first copied above the numbers they take in the
    // child, so that no copy overwrites a descriptor still to be copied.
    const int firstPassed = STDERR_FILENO + 1;
    const int passedEnd = firstPassed + static_cast<int>(request.passedDescriptors.size());
    std::vector<FileDescriptor> lifted;
    for (std::size_t i = 0; i < request.passedDescriptors.size(); ++i) {
        lifted.emplace_back(::fcntl(request.passedDescriptors[i], F_DUPFD_CLOEXEC, passedEnd));
        if (lifted.back().get() < 0) throw std::system_error(errno, std::generic_category(), "fcntl");
        check(::posix_spawn_file_actions_adddup2(actions, lifted.back().get(), firstPassed + static_cast<int>(i)),
              "posix_spawn_file_actions_adddup2");
    }
    // Descriptors opened elsewhere without close-on-exec must not leak into the
    // tool (a leaked pipe end of another run would keep that run's pipe open).
    check(::posix_spawn_file_actions_addclosefrom_np(actions, passedEnd), "posix_spawn_file_actions_addclosefrom_np");

    auto* attributes = spawnAttributes.attributes();
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    check(::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                     POSIX_SPAWN_SETSIGDEF),
          "posix_spawnattr_setflags");
    check(::posix_spawnattr_setpgroup(attributes, 0), "posix_spawnattr_setpgroup");
    check(::posix_spawnattr_setsigmask(attributes, &none), "posix_spawnattr_setsigmask");
    check(::posix_spawnattr_setsigdefault(attributes, &all), "posix_spawnattr_setsigdefault");

    const std::string executable = request.executable.string();
    std::vector<char*> argv;
    argv.reserve(request.arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> environmentText;
    std::vector<char*> envp;
    char** environment = environ;
    if (request.environment) {
        environmentText.reserve(request.environment->size());
        for (const auto& [name, value] : *request.environment) environmentText.push_back(name + "=" + value);
        for (auto& entry : environmentText) envp.push_back(entry.data());
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, executable.c_str(), actions, attributes, argv.data(), environment);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "could not start " + executable);
    return pid;
}

// The started child: whatever way the run ends, the group is signalled as
// needed and the child reaped, also when an exception unwinds the run.
class Child {
public:
    Child(pid_t pid, milliseconds terminationGrace) : pid_(pid), terminationGrace_(terminationGrace) {
        // Through syscall(): the C library header of this release lacks C linkage.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd >= 0) pidfd_ = FileDescriptor(fd);
    }
    ~Child() {
        if (!reaped_) finish();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pidfd() const { return pidfd_.get(); }

    // Whether the child has ended; it stays a zombie until finish(), so its
    // process-group id cannot be handed to an unrelated process meanwhile.
    bool hasExited() {
        if (exited_) return true;
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0 && info.si_pid == pid_) exited_ = true;
        // Reaped behind our back (a handler that waits for any child): it
        // has certainly ended, and waiting for it would never finish.
        if (rc != 0 && errno == ECHILD) exited_ = true;
        return exited_;
    }

    // Ends whatever is left of the group (SIGTERM, then SIGKILL after the
    // grace) and reaps the child. Returns its wait status; absent when
    // something else reaped it first.
    std::optional<int> finish() {
        if (reaped_) return status_;
        endGroup();
        int status = 0;
        pid_t rc;
        do {
            rc = ::waitpid(pid_, &status, 0);
        } while (rc < 0 && errno == EINTR);
        reaped_ = true;
        // A failed wait leaves `status` meaning nothing: never read it as an exit.
        status_ = rc == pid_ ? std::optional<int>(status) : std::nullopt;
        return status_;
    }

private:
    bool groupIsAlive() {
        if (!hasExited()) return true;
        auto others = processGroupHasLiveMembers(pid_, pid_);
        if (!others) {
            // Without a process table we cannot tell; a group whose leader has
            // exited holds nothing we still want, so end it outright.
            ::kill(-pid_, SIGKILL);
            return false;
        }
        return *others;
    }

    // SIGTERM to the group while anything of it is alive, SIGKILL after the
    // grace.
    void endGroup() {
        if (!groupIsAlive()) return;
        ::kill(-pid_, SIGTERM);
        if (waitForGroupEnd(terminationGrace_)) return;
        ::kill(-pid_, SIGKILL);
        // Returning while a killed member still stands would let the caller
        // see it running, or race with it for the files it held.
        waitForGroupEnd(ChildProcessLimits::killWait);
    }

    bool waitForGroupEnd(milliseconds limit) {
        const auto giveUpAt = std::chrono::steady_clock::now() + limit;
        while (groupIsAlive()) {
            if (std::chrono::steady_clock::now() >= giveUpAt) return false;
            waitStep();
        }
        return true;
    }

    void waitStep() {
        if (!exited_ && pidfd_.get() >= 0) {
            pollfd entry{pidfd_.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(terminationPollStep.count()));
        } else {
            std::this_thread::sleep_for(terminationPollStep);
        }
    }

    pid_t pid_;
    milliseconds terminationGrace_;
    FileDescriptor pidfd_;
    bool exited_ = false;
    bool reaped_ = false;
    std::optional<int> status_;
};

int pollTimeoutMs(nanoseconds wait) {
    if (wait <= nanoseconds::zero()) return 0;
    auto ms = std::chrono::ceil<milliseconds>(wait).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

}  // namespace

ChildProcessResult runChildProcess(const ChildProcessRequest& request, std::stop_token token,
                                   const MonotonicClock& clock) {
    throwIfCancelled(token);

    PipePair out = makePipe();
    PipePair err = makePipe();
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");

    const pid_t pid = spawn(request, out.write.get(), err.write.get());
    Child child(pid, request.terminationGrace);
    // Our copies of the writing ends would keep end of file from ever coming.
    out.write = FileDescriptor();
    err.write = FileDescriptor();

    Stream streams[2];
    streams[0].name = ChildOutputStream::standardOutput;
    streams[0].fd = std::move(out.read);
    streams[0].capture = request.standardOutput;
    streams[1].name = ChildOutputStream::standardError;
    streams[1].fd = std::move(err.read);
    streams[1].capture = request.standardError;

    std::stop_callback onStop(token, [fd = wake.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
    });

    const nanoseconds start = clock.now();
    std::optional<nanoseconds> deadline;
    if (request.timeout) deadline = start + std::max(*request.timeout, milliseconds::zero());
    std::optional<nanoseconds> closeBy;

    enum class Ending { finished, cancelled, timedOut, exceeded, notClosed } ending;
    for (;;) {
        if (token.stop_requested()) {
            ending = Ending::cancelled;
            break;
        }
        const bool exited = child.hasExited();
        for (auto& stream : streams) stream.drain(request.onOutput);
        if (streams[0].exceeded || streams[1].exceeded) {
            ending = Ending::exceeded;
            break;
        }
        const nanoseconds now = clock.now();
        nanoseconds wait = request.pollInterval;
        if (!exited) {
            if (deadline && now >= *deadline) {
                ending = Ending::timedOut;
                break;
            }
            if (deadline) wait = std::min(wait, *deadline - now);
        } else {
            // End of file counts before the clock: a child that finished
            // just as time ran out still delivered its whole answer.
            if (streams[0].eof && streams[1].eof) {
                ending = Ending::finished;
                break;
            }
            if (!closeBy) {
                closeBy = now + request.closeGrace;
                if (deadline) closeBy = std::min(*closeBy, *deadline);
            }
            if (now >= *closeBy) {
                ending = Ending::notClosed;
                break;
            }
            wait = std::min(wait, *closeBy - now);
        }

        pollfd entries[4];
        nfds_t count = 0;
        for (auto& stream : streams)
            if (!stream.eof) entries[count++] = pollfd{stream.fd.get(), POLLIN, 0};
        if (!exited && child.pidfd() >= 0) entries[count++] = pollfd{child.pidfd(), POLLIN, 0};
        entries[count++] = pollfd{wake.get(), POLLIN, 0};
        ::poll(entries, count, pollTimeoutMs(wait));  // EINTR just means look again
    }

    // Closing our ends first lets a child blocked on a full pipe see EPIPE
    // instead of waiting for a reader that has stopped reading.
    for (auto& stream : streams) stream.fd = FileDescriptor();
    const std::optional<int> status = child.finish();

    ChildProcessResult result;
    // What the child itself did counts only where it ended on its own; after
    // a time-out or an overflow the status is the signal the run sent.
    auto takeStatus = [&] {
        if (!status) return;  // reaped elsewhere: unknown
        if (WIFSIGNALED(*status)) {
            result.signal = WTERMSIG(*status);
        } else if (WIFEXITED(*status)) {
            result.exitStatus = WEXITSTATUS(*status);
        }
    };
    switch (ending) {
        case Ending::cancelled:
            throw CancellationError();
        case Ending::timedOut:
            result.outcome = ChildProcessResult::Outcome::timedOut;
            break;
        case Ending::exceeded:
            result.outcome = ChildProcessResult::Outcome::outputExceeded;
            break;
        case Ending::notClosed:
            result.outcome = ChildProcessResult::Outcome::outputNotClosed;
            takeStatus();
            break;
        case Ending::finished:
            takeStatus();
            result.outcome = result.signal != 0 ? ChildProcessResult::Outcome::signalled
                                                : ChildProcessResult::Outcome::exited;
            break;
    }
    result.standardOutput = std::move(streams[0].bytes);
    result.standardError = std::move(streams[1].bytes);
    result.standardOutputTruncated = streams[0].truncated;
    result.standardErrorTruncated = streams[1].truncated;
    return result;
}

ChildProcessResult runChildProcess(const ChildProcessRequest& request, std::stop_token token) {
    static const BootClock bootClock;
    return runChildProcess(request, std::move(token), bootClock);
}

}  // namespace tavro
