#pragma once
// The scheduler of tests: time stands still until the test moves it with
// advance(), which runs what falls due on the way, in due order, on the
// test's own thread. Timers, throttles, schedules and polling are tested
// without any real wait.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include "core/runtime/scheduled_tasks.h"
#include "core/runtime/scheduler.h"
#include "core/util/clock.h"

namespace tavro {

class ManualScheduler final : public Scheduler {
public:
    // On a clock of its own that starts at 0.
    ManualScheduler();
    // On a clock the test also hands to other parts; it must outlive the
    // scheduler. Whoever moves it, only advance() and runDue() run tasks.
    explicit ManualScheduler(ManualMonotonicClock& clock);

    ManualScheduler(const ManualScheduler&) = delete;
    ManualScheduler& operator=(const ManualScheduler&) = delete;

    const MonotonicClock& clock() const override;
    TaskId runAt(std::chrono::nanoseconds due, Task task) override;
    bool cancel(TaskId id) override;

    // Moves the clock forward by `by` (nothing for a negative step). Every
    // task that falls due on the way runs, earliest first, with the clock
    // reading its due time; one that a task schedules within the step runs
    // too. The clock then reads the start plus `by`. What a task throws
    // leaves advance() with the clock at that task's due time and the later
    // tasks still pending.
    void advance(std::chrono::nanoseconds by);
    // Runs the tasks due at the clock's current reading.
    void runDue();

    std::size_t pendingCount() const;
    std::optional<std::chrono::nanoseconds> nextDue() const;

private:
    void runUntil(std::chrono::nanoseconds target);

    ManualMonotonicClock ownClock_;
    ManualMonotonicClock& clock_;
    mutable std::mutex mutex_;
    ScheduledTasks tasks_;
};

}  // namespace tavro
