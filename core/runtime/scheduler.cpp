/*
 * Turns a delay into a due time on the scheduler's clock, taking negative delays as zero and
 * capping the sum at the largest representable time.
 */
#include "core/runtime/scheduler.h"

#include <algorithm>

namespace tavro {

Scheduler::TaskId Scheduler::runAfter(std::chrono::nanoseconds delay, Task task) {
    const auto now = clock().now();
    const auto step = std::max(delay, std::chrono::nanoseconds::zero());
    const auto latest = std::chrono::nanoseconds::max();
    const auto due = now > std::chrono::nanoseconds::zero() && step > latest - now ? latest : now + step;
    return runAt(due, std::move(task));
}

}  // namespace tavro
