/*
 * Runs scheduled tasks on the caller's thread as a hand-moved clock reaches their due times.
 * advance() and runDue() both go through runUntil(), which takes one task at a time under the
 * mutex and calls it after the unlock, so a task may itself schedule or cancel.
 */
#include "core/runtime/manual_scheduler.h"

#include <algorithm>

namespace tavro {

ManualScheduler::ManualScheduler() : clock_(ownClock_) {}

ManualScheduler::ManualScheduler(ManualMonotonicClock& clock) : clock_(clock) {}

const MonotonicClock& ManualScheduler::clock() const { return clock_; }

Scheduler::TaskId ManualScheduler::runAt(std::chrono::nanoseconds due, Task task) {
    std::lock_guard lock(mutex_);
    return tasks_.add(due, std::move(task));
}

bool ManualScheduler::cancel(TaskId id) {
    // Outlives the lock's scope, so the task and its captures are destroyed after the unlock.
    std::optional<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = tasks_.cancel(id);
    }
    return dropped.has_value();
}

void ManualScheduler::advance(std::chrono::nanoseconds by) {
    const auto now = clock_.now();
    const auto step = std::max(by, std::chrono::nanoseconds::zero());
    const auto latest = std::chrono::nanoseconds::max();
    // Saturates instead of overflowing: at now = 10 with step = max, step exceeds max - 10 and
    // target becomes max. The sign test comes first because latest - now would itself overflow for
    // a negative now.
    const auto target = now > std::chrono::nanoseconds::zero() && step > latest - now ? latest : now + step;
    runUntil(target);
    if (clock_.now() < target) clock_.set(target);
}

void ManualScheduler::runDue() { runUntil(clock_.now()); }

void ManualScheduler::runUntil(std::chrono::nanoseconds target) {
    for (;;) {
        std::optional<ScheduledTasks::Due> next;
        {
            std::lock_guard lock(mutex_);
            next = tasks_.takeDue(target);
        }
        if (!next) return;
        // A task due earlier than the clock's reading (scheduled in the past)
        // runs at the current time; time never goes back.
        if (clock_.now() < next->due) clock_.set(next->due);
        next->task();
    }
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

std::optional<std::chrono::nanoseconds> ManualScheduler::nextDue() const {
    std::lock_guard lock(mutex_);
    return tasks_.nextDue();
}

}  // namespace tavro
