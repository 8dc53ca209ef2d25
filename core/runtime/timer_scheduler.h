#pragma once
// The production scheduler: one thread that sleeps on a kernel timer of the
// chosen clock until the earliest task falls due and runs the due tasks one
// at a time. On the boot-time clock a task falls due on time even when the
// machine slept in between (a poll every 60 s runs at once after waking).

#include <chrono>
#include <mutex>
#include <thread>

#include "core/platform/file_descriptor.h"
#include "core/runtime/scheduled_tasks.h"
#include "core/runtime/scheduler.h"
#include "core/util/clock.h"

namespace tavro {

enum class SchedulerClock {
    monotonic,  // CLOCK_MONOTONIC, SteadyClock: stands still while the machine sleeps
    bootTime,   // CLOCK_BOOTTIME, BootClock: keeps counting through suspend
};

class TimerScheduler final : public Scheduler {
public:
    // Starts the timer thread. Throws std::system_error when the kernel
    // refuses the timer or the thread.
    explicit TimerScheduler(SchedulerClock which = SchedulerClock::monotonic);
    // Drops the pending tasks, waits for a running one to return and ends
    // the thread. Must not be destroyed from one of its own tasks.
    ~TimerScheduler() override;

    TimerScheduler(const TimerScheduler&) = delete;
    TimerScheduler& operator=(const TimerScheduler&) = delete;

    const MonotonicClock& clock() const override;
    // A task runs on the timer thread; what it throws is dropped.
    TaskId runAt(std::chrono::nanoseconds due, Task task) override;
    bool cancel(TaskId id) override;

private:
    void loop();
    void wake();
    void armTimer(std::chrono::nanoseconds due);

    const SchedulerClock which_;
    SteadyClock steady_;
    BootClock boot_;
    FileDescriptor timer_;
    FileDescriptor wakeup_;
    std::mutex mutex_;
    ScheduledTasks tasks_;
    bool stopping_ = false;
    std::jthread thread_;
};

}  // namespace tavro
