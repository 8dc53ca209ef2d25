#pragma once
// Delayed work on an injected clock: throttles, scheduled starts, polling and
// time-outs ask a Scheduler to run a function after a delay or at a time,
// and may cancel it before it starts. Production code uses TimerScheduler
// (one timer thread); tests use ManualScheduler, whose time moves only when
// the test says, so nothing waits in real time.

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/util/clock.h"

namespace tavro {

class Scheduler {
public:
    // Names one scheduled task; 0 never names one.
    using TaskId = std::uint64_t;
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;

    // The clock that due times are read on.
    virtual const MonotonicClock& clock() const = 0;

    // Runs `task` once, as soon as the clock reads `due` or later (at once
    // when it already does). Tasks run one at a time, in order of due time,
    // tasks due together in the order they were scheduled; a task should be
    // short, since the ones after it wait. Any thread may schedule, and a
    // task may schedule and cancel others.
    virtual TaskId runAt(std::chrono::nanoseconds due, Task task) = 0;

    // runAt(now + delay); a delay that would pass the clock's range runs
    // never before the end of that range.
    TaskId runAfter(std::chrono::nanoseconds delay, Task task);

    // Forgets a task that has not started: true when it now never runs;
    // false for one already running, done or unknown. Never waits for a
    // running task, so it may be called with a lock held that the task also
    // takes; an owner whose task may be running checks its own state there
    // (a generation, say) before acting.
    virtual bool cancel(TaskId id) = 0;
};

}  // namespace tavro
