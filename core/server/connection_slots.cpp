/*
 * Bounds concurrent connections with a map of slots under one mutex, ending a connection by
 * shutting its socket down and keeping its entry until release() erases it. live_ counts the
 * entries not yet ending, so admit() can give a place away before its former holder has let go.
 * The times set by beginWait() and cleared by endWait() decide which entries admit() and expire()
 * may end.
 */
#include "core/server/connection_slots.h"

#include <sys/socket.h>

#include <algorithm>

namespace tavro {

namespace {

// Ending connections still hold their thread and buffers until they let
// go, so they count against a second capacity's worth: a flood that keeps
// evicting cannot pile up more than that.
constexpr std::size_t endingAllowance = 2;

}  // namespace

ConnectionSlots::ConnectionSlots(std::size_t capacity, std::chrono::nanoseconds deadline, const MonotonicClock& clock)
    : capacity_(std::max<std::size_t>(1, capacity)), deadline_(deadline), clock_(clock) {}

void ConnectionSlots::end(Slot& slot) {
    // A second call for the same slot would lower live_ twice. Callers hold mutex_.
    if (slot.ending) return;
    slot.ending = true;
    --live_;
    ::shutdown(slot.fd, SHUT_RDWR);
}

std::optional<ConnectionSlots::Id> ConnectionSlots::admit(int fd) {
    const std::lock_guard guard(mutex_);
    // With a capacity of 4, the map holds at most 8 entries, of which at most 4 are live; at 8 a
    // newcomer is refused even if a waiting connection could be ended.
    if (closed_ || slots_.size() >= capacity_ * endingAllowance) return std::nullopt;
    if (live_ >= capacity_) {
        Slot* oldest = nullptr;
        for (auto& [id, slot] : slots_) {
            if (slot.ending || !slot.waitingSince) continue;
            if (!oldest || *slot.waitingSince < *oldest->waitingSince) oldest = &slot;
        }
        if (!oldest) return std::nullopt;
        end(*oldest);
    }
    const Id id = nextId_++;
    slots_.emplace(id, Slot{fd, std::nullopt, false});
    ++live_;
    peak_ = std::max(peak_, slots_.size());
    return id;
}

void ConnectionSlots::release(Id id) {
    const std::lock_guard guard(mutex_);
    const auto found = slots_.find(id);
    if (found == slots_.end()) return;
    // end() already took an ending slot off live_.
    if (!found->second.ending) --live_;
    slots_.erase(found);
}

void ConnectionSlots::beginWait(Id id) {
    const auto now = clock_.now();
    const std::lock_guard guard(mutex_);
    if (const auto found = slots_.find(id); found != slots_.end()) found->second.waitingSince = now;
}

void ConnectionSlots::endWait(Id id) {
    const std::lock_guard guard(mutex_);
    if (const auto found = slots_.find(id); found != slots_.end()) found->second.waitingSince.reset();
}

std::size_t ConnectionSlots::expire() {
    const auto now = clock_.now();
    const std::lock_guard guard(mutex_);
    std::size_t ended = 0;
    for (auto& [id, slot] : slots_) {
        // A wait of exactly the deadline is still allowed.
        if (slot.ending || !slot.waitingSince || now - *slot.waitingSince <= deadline_) continue;
        end(slot);
        ++ended;
    }
    return ended;
}

void ConnectionSlots::shutdownAll() {
    const std::lock_guard guard(mutex_);
    closed_ = true;
    for (auto& [id, slot] : slots_) end(slot);
}

std::size_t ConnectionSlots::count() const {
    const std::lock_guard guard(mutex_);
    return slots_.size();
}

std::size_t ConnectionSlots::peak() const {
    const std::lock_guard guard(mutex_);
    return peak_;
}

}  // namespace tavro
