#include "core/runtime/scheduler.h"

#include <algorithm>

namespace tavro {

Scheduler::TaskId Scheduler::runAfter(std::chrono::nanoseconds delay, Task task) {
    const auto now = clock().now();
    const auto latest = std::chrono::nanoseconds::max();
    const auto due = delay > latest - now ? latest : now + std::max(delay, std::chrono::nanoseconds::zero());
    return runAt(due, std::move(task));
}

}  // namespace tavro
