#pragma once
// The pending tasks of a scheduler in due order, shared by the production
// and the manual scheduler so both order and cancel alike. Not locked: its
// owner serialises every call.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/runtime/scheduler.h"

namespace tavro {

class ScheduledTasks {
public:
    struct Due {
        Scheduler::TaskId id = 0;
        std::chrono::nanoseconds due{0};
        Scheduler::Task task;
    };

    // Ids grow with every task, so equal due times keep scheduling order.
    Scheduler::TaskId add(std::chrono::nanoseconds due, Scheduler::Task task);
    // The task when it was pending; it is gone from here. Its owner drops
    // it after releasing its lock, since what the task holds may call back.
    std::optional<Scheduler::Task> cancel(Scheduler::TaskId id);
    // The earliest due time; absent when nothing is pending.
    std::optional<std::chrono::nanoseconds> nextDue() const;
    // Removes and returns the earliest task when it is due at `now`.
    std::optional<Due> takeDue(std::chrono::nanoseconds now);
    std::size_t size() const { return tasks_.size(); }
    // Every pending task, for dropping outside the owner's lock.
    std::vector<Scheduler::Task> takeAll();

private:
    struct Entry {
        std::chrono::nanoseconds due{0};
        Scheduler::Task task;
    };
    Scheduler::TaskId lastId_ = 0;
    std::map<Scheduler::TaskId, Entry> tasks_;
    std::set<std::pair<std::chrono::nanoseconds, Scheduler::TaskId>> order_;
};

}  // namespace tavro
