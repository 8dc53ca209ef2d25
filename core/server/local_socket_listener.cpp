/*
 * Listens on a Unix domain socket and serves each accepted connection on a thread of its own.
 * start() claims the path, then starts the deadline timer and the accept thread; acceptLoop passes
 * a connection through the peer gate and the connection slots before giving it to a worker, which
 * runs the handler and then returns its slot. Workers and the accept loop share the worker map and
 * the list of finished workers under workersMutex_. stop() undoes this in a fixed order: no new
 * connections first, then the open ones are shut down, then every thread is joined, and the socket
 * file goes last.
 */
#include "core/server/local_socket_listener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/platform/file_descriptor.h"
#include "core/server/socket_ipc_connection.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// A failing accept() is tried again after a pause that grows with the
// streak of failures; a full descriptor table waits the shortest.
constexpr std::chrono::milliseconds acceptBackoffStep{50};
constexpr int acceptBackoffMaxSteps = 10;
// Refusals under a flood are logged once, then every this many.
constexpr std::uint64_t refusalLogInterval = 100;

bool fillAddress(sockaddr_un& address, const fs::path& path) {
    const std::string& text = path.native();
    // The limit must stay below the size of sun_path: the address is zeroed and the path copied
    // without a terminator, so the zero byte after it has to come from the unused rest.
    if (text.empty() || text.size() > LocalSocketLimits::maxSocketPathBytes) return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// Something accepts connections on the socket file at `path`.
bool isLiveSocket(const fs::path& path) {
    sockaddr_un address;
    if (!fillAddress(address, path)) return false;
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    // Only a completed connect counts as live. The probe's connection closes on return, so a
    // running listener sees a client that leaves without sending anything.
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

std::string LocalSocketListenerError::code() const {
    switch (kind_) {
    case Case::alreadyRunning: return "alreadyRunning";
    case Case::createFailed: return "createFailed";
    case Case::bindFailed: return "bindFailed";
    case Case::listenFailed: return "listenFailed";
    }
    // Reached only by a value outside the enumeration; the two functions below fall back to the
    // same case.
    return "bindFailed";
}

std::string LocalSocketListenerError::userMessage() const {
    switch (kind_) {
    case Case::alreadyRunning: return "Tavro is already running.";
    case Case::createFailed: return "Could not create host socket.";
    case Case::bindFailed: return "Could not bind host socket.";
    case Case::listenFailed: return "Could not listen on host socket.";
    }
    return "Could not bind host socket.";
}

const char* LocalSocketListenerError::what() const noexcept {
    switch (kind_) {
    case Case::alreadyRunning: return "Tavro is already running.";
    case Case::createFailed: return "Could not create host socket.";
    case Case::bindFailed: return "Could not bind host socket.";
    case Case::listenFailed: return "Could not listen on host socket.";
    }
    return "Could not bind host socket.";
}

// The periodic check of the connections' deadlines. The scheduler's task
// holds it weakly, so a listener that is gone leaves nothing to run.
struct ListenerExpiryTimer {
    std::weak_ptr<ConnectionSlots> slots;
    Scheduler* scheduler = nullptr;
    std::chrono::nanoseconds interval{};
    std::mutex mutex;
    Scheduler::TaskId task = 0;
    // Covers a task that is already running when it is cancelled: it finds this set when it tries
    // to arm the next round and ends there.
    bool stopped = false;
};

namespace {

using ExpiryTimer = ListenerExpiryTimer;

void armExpiryTimer(const std::shared_ptr<ExpiryTimer>& timer) {
    // The lock is held across the scheduler call so that stopExpiryTimer sees either no task or
    // its id. The scheduler must therefore not run the task inside runAfter, as the task takes
    // this mutex again.
    const std::lock_guard guard(timer->mutex);
    if (timer->stopped) return;
    timer->task = timer->scheduler->runAfter(timer->interval, [weak = std::weak_ptr<ExpiryTimer>(timer)] {
        const auto alive = weak.lock();
        if (!alive) return;
        if (const auto slots = alive->slots.lock()) slots->expire();
        armExpiryTimer(alive);
    });
}

void stopExpiryTimer(ExpiryTimer& timer) {
    const std::lock_guard guard(timer.mutex);
    timer.stopped = true;
    if (timer.task != 0) timer.scheduler->cancel(timer.task);
    timer.task = 0;
}

}  // namespace

// slots_ is built from options_, since the parameter has been moved from by then; options_ must
// therefore be declared before slots_ in the class.
LocalSocketListener::LocalSocketListener(ConnectionHandler& handler, const PeerGate& gate, Scheduler& scheduler,
                                         std::shared_ptr<LogSink> log, std::shared_ptr<const WallClock> clock,
                                         LocalSocketListenerOptions options)
    : handler_(handler),
      gate_(gate),
      scheduler_(scheduler),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()),
      options_(std::move(options)),
      slots_(std::make_shared<ConnectionSlots>(options_.maxConnections, options_.clientDeadline, scheduler.clock())) {}

// stop() joins the workers, so neither it nor the destructor may run on a connection's own thread.
LocalSocketListener::~LocalSocketListener() { stop(); }

void LocalSocketListener::log(LogLevel level, std::string event, std::string message) const {
    logTo(log_.get(), *clock_, level, std::move(event), std::move(message));
}

void LocalSocketListener::start() {
    using Error = LocalSocketListenerError;
    sockaddr_un address;
    if (!fillAddress(address, options_.socketPath)) throw Error(Error::Case::bindFailed);
    // Held from the liveness probe to listen(): of two copies starting at
    // once, the second waits and then finds the first one live.
    const fs::path lockPath = options_.socketPath.native() + ".lock";
    // The lock file stays on disk; the lock itself ends when this descriptor closes, on return or
    // on a throw. O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const FileDescriptor bindLock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (bindLock.get() < 0 || ::flock(bindLock.get(), LOCK_EX) != 0) throw Error(Error::Case::bindFailed);
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symbolic link at the path also
    // counts as present and is removed.
    if (fs::symlink_status(options_.socketPath, error).type() != fs::file_type::not_found) {
        if (isLiveSocket(options_.socketPath)) throw Error(Error::Case::alreadyRunning);
        // What is left of an earlier run; a failed removal makes bind fail.
        fs::remove(options_.socketPath, error);
    }
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw Error(Error::Case::createFailed);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw Error(Error::Case::bindFailed);
    struct stat bound {};
    // The mode is narrowed to the owner before listen(), so no client can connect while the file
    // still has its initial permissions. The device and inode read here let stop() recognise the
    // file later.
    if (::chmod(options_.socketPath.c_str(), 0600) != 0 || ::lstat(options_.socketPath.c_str(), &bound) != 0) {
        ::unlink(options_.socketPath.c_str());
        throw Error(Error::Case::bindFailed);
    }
    if (::listen(fd.get(), LocalSocketLimits::listenBacklog) != 0) {
        ::unlink(options_.socketPath.c_str());
        throw Error(Error::Case::listenFailed);
    }
    socketDevice_ = bound.st_dev;
    socketInode_ = bound.st_ino;
    // Up to here a throw closes the socket by itself; from here on stop() has to close it.
    listenFD_ = fd.release();
    armExpiry();
    // The loop watches stop_ and not the thread's own token, so one request reaches the loop, its
    // back-off wait and every handler.
    acceptThread_ = std::jthread([this](std::stop_token) { acceptLoop(stop_.get_token()); });
}

void LocalSocketListener::armExpiry() {
    auto timer = std::make_shared<ListenerExpiryTimer>();
    timer->slots = slots_;
    timer->scheduler = &scheduler_;
    // A wait ends between one and one and a quarter deadlines after it began.
    timer->interval = std::max<std::chrono::nanoseconds>(options_.clientDeadline / 4, std::chrono::milliseconds(1));
    armExpiryTimer(timer);
    expiryTimer_ = std::move(timer);
}

void LocalSocketListener::acceptLoop(std::stop_token token) {
    int streak = 0;
    std::uint64_t refused = 0;
    while (!token.stop_requested()) {
        const int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Copied at once, since the logging below may change errno.
            const int error = errno;
            if (error == EINTR) continue;
            // EINVAL is what Linux returns from accept on a listening socket that was shut down,
            // which is how stop() wakes this thread.
            if (error == EBADF || error == EINVAL || error == ENOTSOCK || token.stop_requested()) {
                log(LogLevel::info, "ipc.accept.stopped", "Accept loop stopped (errno " + std::to_string(error) + ").");
                return;
            }
            ++streak;
            if (streak == 1 || streak % 20 == 0) {
                log(LogLevel::warn, "ipc.accept.error",
                    "accept() failed (errno " + std::to_string(error) + ", streak " + std::to_string(streak) + ").");
            }
            const bool resources = error == ENOMEM || error == ENFILE || error == EMFILE || error == ENOBUFS;
            // The third failure in a row waits 150 ms and the tenth and later ones 500 ms, while a
            // shortage of descriptors or memory waits 50 ms each time.
            const auto pause = resources ? acceptBackoffStep : acceptBackoffStep * std::min(streak, acceptBackoffMaxSteps);
            std::unique_lock lock(workersMutex_);
            // The predicate is never true, so the wait ends by time or by a stop request; a plain
            // sleep would hold up stop().
            backoff_.wait_for(lock, token, pause, [] { return false; });
            continue;
        }
        streak = 0;
        // Finished threads are joined here, when the next connection arrives; until then they stay
        // in the map.
        reapFinishedWorkers();
        if (!gate_.serves(fd)) {
            ::close(fd);
            continue;
        }
        const auto slot = slots_->admit(fd);
        if (!slot) {
            // The count is raised after the test, so refusals 1, 101, 201 and so on are logged
            // with their own number.
            if (refused++ % refusalLogInterval == 0) {
                log(LogLevel::warn, "ipc.connection.refused",
                    "Every connection slot is busy; a connection was closed unserved (" + std::to_string(refused) +
                        " so far).");
            }
            ::close(fd);
            continue;
        }
        // Held until the thread is in the map: a worker that finishes at once waits for this lock
        // before it reports itself, so its entry can be found.
        const std::lock_guard guard(workersMutex_);
        const std::uint64_t worker = nextWorker_++;
        workers_.emplace(worker, std::jthread([this, fd, slot = *slot, worker, serving = stop_.get_token()] {
                             serveConnection(fd, slot, worker, serving);
                         }));
    }
}

void LocalSocketListener::serveConnection(int fd, ConnectionSlots::Id slot, std::uint64_t worker,
                                          std::stop_token token) {
    {
        // The inner scope destroys the connection, which holds the slot's id and a pointer to the
        // slots, before that slot is released.
        SocketIPCConnection connection(fd, socketDescriptorIo(), slots_.get(), slot, options_.maxLineBytes);
        handler_.serve(connection, token);
    }
    // The slot goes first: from then on nothing shuts this number down.
    slots_->release(slot);
    ::close(fd);
    const std::lock_guard guard(workersMutex_);
    // A thread cannot join itself, so it leaves its number for the accept thread or stop() to deal
    // with.
    finishedWorkers_.push_back(worker);
}

void LocalSocketListener::reapFinishedWorkers() {
    std::vector<std::jthread> done;
    {
        const std::lock_guard guard(workersMutex_);
        for (const auto worker : finishedWorkers_) {
            const auto found = workers_.find(worker);
            if (found == workers_.end()) continue;
            done.push_back(std::move(found->second));
            workers_.erase(found);
        }
        finishedWorkers_.clear();
    }
    // Joined outside the lock: each has only its last step left.
}

void LocalSocketListener::stop() {
    {
        const std::lock_guard guard(workersMutex_);
        // A second call returns at once and does not wait for a first one still in progress.
        if (stopped_) return;
        stopped_ = true;
    }
    stop_.request_stop();
    if (listenFD_ >= 0) ::shutdown(listenFD_, SHUT_RDWR);
    // Only the accept thread adds workers, so after this join the map gets no new entries and
    // shutdownAll reaches every connection still open.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (expiryTimer_) stopExpiryTimer(*expiryTimer_);
    slots_->shutdownAll();
    std::map<std::uint64_t, std::jthread> workers;
    {
        const std::lock_guard guard(workersMutex_);
        workers.swap(workers_);
        finishedWorkers_.clear();
    }
    // Joins the workers without the lock, which each of them needs for its last step; holding it
    // here would block both sides.
    workers.clear();
    if (listenFD_ >= 0) {
        ::close(listenFD_);
        // Closed only after the accept thread has ended, as the number could otherwise be reused
        // while accept is still called on it.
        listenFD_ = -1;
        // Only the file this listener made: a later copy may own the path.
        struct stat now {};
        if (::lstat(options_.socketPath.c_str(), &now) == 0 && now.st_dev == socketDevice_ &&
            now.st_ino == socketInode_)
            ::unlink(options_.socketPath.c_str());
    }
}

}  // namespace tavro
