#include "core/server/connection_slots.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace tavro {

namespace {

// Ending connections still hold their thread and buffers until they let
// go, so they count against a second capacity's worth: a flood that keeps
// evicting cannot pile up more than that.
constexpr std::size_t endingAllowance = 2;

}  // namespace

ConnectionSlots::ConnectionSlots(std::size_t capacity, std::chrono::nanoseconds deadline, const MonotonicClock& clock,
                                 std::chrono::nanoseconds idleGrace, std::chrono::milliseconds silentGrace,
                                 std::chrono::milliseconds admissionWait)
    : capacity_(std::max<std::size_t>(1, capacity)),
      deadline_(deadline),
      clock_(clock),
      idleGrace_(idleGrace),
      silentGrace_(silentGrace),
      admissionWait_(admissionWait) {}

void ConnectionSlots::end(Slot& slot) {
    if (slot.ending) return;
    slot.ending = true;
    --live_;
    ::shutdown(slot.fd, SHUT_RDWR);
}

bool ConnectionSlots::makeRoom() {
    const auto now = clock_.now();
    const auto steadyNow = std::chrono::steady_clock::now();
    Slot* silent = nullptr;  // never completed a line: the first to go
    Slot* idle = nullptr;    // idle past the grace
    for (auto& [id, slot] : slots_) {
        if (slot.ending || !slot.waitingSince) continue;
        // Bytes already waiting: a client that has spoken and whose thread
        // has yet to read it, not an idle one.
        int pending = 0;
        if (::ioctl(slot.fd, FIONREAD, &pending) == 0 && pending > 0) continue;
        Slot*& pick = slot.answered ? idle : silent;
        if (slot.answered && now - *slot.waitingSince <= idleGrace_) continue;
        if (!slot.answered && steadyNow - slot.admittedAt < silentGrace_) continue;
        if (!pick || *slot.waitingSince < *pick->waitingSince) pick = &slot;
    }
    Slot* chosen = silent ? silent : idle;
    if (!chosen) return false;
    end(*chosen);
    return true;
}

std::optional<ConnectionSlots::Id> ConnectionSlots::admit(int fd) {
    // How often a waiting admission looks again for a connection that may
    // give way (the graces pass without any release to wake it).
    constexpr std::chrono::milliseconds recheck{5};
    std::unique_lock lock(mutex_);
    const auto giveUp = std::chrono::steady_clock::now() + admissionWait_;
    for (;;) {
        if (closed_) return std::nullopt;
        const bool underBound = slots_.size() < capacity_ * endingAllowance;
        if (underBound && (live_ < capacity_ || makeRoom())) break;
        // A connection that just finished lets go of its slot a moment
        // later: a client that reconnects at once finds it free.
        if (std::chrono::steady_clock::now() >= giveUp) return std::nullopt;
        released_.wait_for(lock, recheck);
    }
    const Id id = nextId_++;
    slots_.emplace(id, Slot{fd, std::nullopt, std::chrono::steady_clock::now(), false, false});
    ++live_;
    peak_ = std::max(peak_, slots_.size());
    return id;
}

void ConnectionSlots::release(Id id) {
    const std::lock_guard guard(mutex_);
    const auto found = slots_.find(id);
    if (found == slots_.end()) return;
    if (!found->second.ending) --live_;
    slots_.erase(found);
    released_.notify_all();
}

void ConnectionSlots::lineRead(Id id) {
    const std::lock_guard guard(mutex_);
    if (const auto found = slots_.find(id); found != slots_.end()) found->second.answered = true;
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
    released_.notify_all();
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
