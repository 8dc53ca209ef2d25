#include "core/runtime/timer_scheduler.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>
#include <system_error>

namespace tavro {
namespace {

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Empties a counter descriptor (timer expirations or wake-ups); both are
// non-blocking, so an empty one answers EAGAIN at once.
void drain(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
}

}  // namespace

TimerScheduler::TimerScheduler(SchedulerClock which) : which_(which) {
    const clockid_t id = which == SchedulerClock::bootTime ? CLOCK_BOOTTIME : CLOCK_MONOTONIC;
    timer_ = FileDescriptor(::timerfd_create(id, TFD_CLOEXEC | TFD_NONBLOCK));
    if (timer_.get() < 0) throwErrno("timerfd_create");
    wakeup_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wakeup_.get() < 0) throwErrno("eventfd");
    thread_ = std::jthread([this] { loop(); });
}

TimerScheduler::~TimerScheduler() {
    std::vector<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped = tasks_.takeAll();
    }
    wake();
    thread_.join();
}

const MonotonicClock& TimerScheduler::clock() const {
    if (which_ == SchedulerClock::bootTime) return boot_;
    return steady_;
}

Scheduler::TaskId TimerScheduler::runAt(std::chrono::nanoseconds due, Task task) {
    TaskId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = tasks_.add(due, std::move(task));
    }
    wake();
    return id;
}

bool TimerScheduler::cancel(TaskId id) {
    std::optional<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        // The thread may stay armed for the cancelled time; it then wakes
        // once, finds nothing due and re-arms.
        dropped = tasks_.cancel(id);
    }
    return dropped.has_value();
}

void TimerScheduler::wake() {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can fail here.
    [[maybe_unused]] const auto written = ::write(wakeup_.get(), &one, sizeof one);
}

void TimerScheduler::armTimer(std::chrono::nanoseconds due) {
    itimerspec spec{};
    // An absolute time of zero would disarm the timer; the earliest real
    // time is a nanosecond later.
    const auto when = std::max(due, std::chrono::nanoseconds(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when);
    spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
    spec.it_value.tv_nsec = static_cast<long>((when - seconds).count());
    ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void TimerScheduler::loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (auto next = tasks_.takeDue(clock().now())) {
            lock.unlock();
            try {
                next->task();
            } catch (...) {
                // A task's failure is its own; the timer thread carries on.
            }
            next.reset();  // the task's captures go before the lock is taken
            lock.lock();
            continue;
        }
        const auto due = tasks_.nextDue();
        if (due) {
            armTimer(*due);
        } else {
            const itimerspec off{};
            ::timerfd_settime(timer_.get(), 0, &off, nullptr);
        }
        lock.unlock();
        pollfd fds[2] = {{timer_.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        drain(timer_.get());
        drain(wakeup_.get());
        lock.lock();
    }
}

}  // namespace tavro
