/*
 * Holds each pending task under its id in tasks_ and its (due, id) pair in order_, which gives the
 * running order. Adding, cancelling and taking change both containers together; takeDue() relies
 * on that when it uses the id it finds without checking.
 */
#include "core/runtime/scheduled_tasks.h"

namespace tavro {

Scheduler::TaskId ScheduledTasks::add(std::chrono::nanoseconds due, Scheduler::Task task) {
    const Scheduler::TaskId id = ++lastId_;
    tasks_.emplace(id, Entry{due, std::move(task)});
    order_.emplace(due, id);
    return id;
}

std::optional<Scheduler::Task> ScheduledTasks::cancel(Scheduler::TaskId id) {
    const auto found = tasks_.find(id);
    if (found == tasks_.end()) return std::nullopt;
    // The entry's stored due time rebuilds the exact key, so this must come before the entry is
    // erased.
    order_.erase({found->second.due, id});
    Scheduler::Task task = std::move(found->second.task);
    tasks_.erase(found);
    return task;
}

std::optional<std::chrono::nanoseconds> ScheduledTasks::nextDue() const {
    if (order_.empty()) return std::nullopt;
    return order_.begin()->first;
}

std::optional<ScheduledTasks::Due> ScheduledTasks::takeDue(std::chrono::nanoseconds now) {
    if (order_.empty() || order_.begin()->first > now) return std::nullopt;
    // A copy, since the erase below destroys the element.
    const auto [due, id] = *order_.begin();
    order_.erase(order_.begin());
    const auto found = tasks_.find(id);
    Due taken{id, due, std::move(found->second.task)};
    tasks_.erase(found);
    return taken;
}

std::vector<Scheduler::Task> ScheduledTasks::takeAll() {
    std::vector<Scheduler::Task> all;
    all.reserve(tasks_.size());
    // Tasks come out in id order, the order they were added, not by due time.
    for (auto& [id, entry] : tasks_) all.push_back(std::move(entry.task));
    order_.clear();
    tasks_.clear();
    return all;
}

}  // namespace tavro
