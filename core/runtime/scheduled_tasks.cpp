#include "core/runtime/scheduled_tasks.h"

namespace tavro {

Scheduler::TaskId ScheduledTasks::add(std::chrono::nanoseconds due, Scheduler::Task task) {
    const Scheduler::TaskId id = ++lastId_;
    tasks_.emplace(id, Entry{due, std::move(task)});
    order_.emplace(due, id);
    return id;
}

bool ScheduledTasks::cancel(Scheduler::TaskId id) {
    const auto found = tasks_.find(id);
    if (found == tasks_.end()) return false;
    order_.erase({found->second.due, id});
    tasks_.erase(found);
    return true;
}

std::optional<std::chrono::nanoseconds> ScheduledTasks::nextDue() const {
    if (order_.empty()) return std::nullopt;
    return order_.begin()->first;
}

std::optional<ScheduledTasks::Due> ScheduledTasks::takeDue(std::chrono::nanoseconds now) {
    if (order_.empty() || order_.begin()->first > now) return std::nullopt;
    const auto [due, id] = *order_.begin();
    order_.erase(order_.begin());
    const auto found = tasks_.find(id);
    Due taken{id, due, std::move(found->second.task)};
    tasks_.erase(found);
    return taken;
}

void ScheduledTasks::clear() {
    order_.clear();
    tasks_.clear();
}

}  // namespace tavro
