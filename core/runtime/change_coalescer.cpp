/*
 * Thins out bursts of changes into fewer notify calls. The first change notifies at once, later
 * ones within the interval share one delayed call, and changedNow skips the wait. State sits in a
 * shared block under its mutex; the timer holds only a weak reference to it, and notify runs with
 * the mutex released so it may call back in.
 */
#include "core/runtime/change_coalescer.h"

namespace tavro {

ChangeCoalescer::ChangeCoalescer(Scheduler& scheduler, std::chrono::nanoseconds interval,
                                 std::chrono::nanoseconds trailingDelay, std::function<void()> notify)
    : scheduler_(scheduler),
      interval_(interval),
      trailingDelay_(trailingDelay),
      shared_(std::make_shared<Shared>()) {
    shared_->notify = std::move(notify);
}

ChangeCoalescer::~ChangeCoalescer() {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    disarmLocked();
    const auto self = std::this_thread::get_id();
    // Waits for a delayed notify still running on another thread. If that notify is itself
    // destroying this object, waiting would never end, so its own thread passes.
    shared_->idle.wait(lock, [&] { return !shared_->sending || shared_->sendingThread == self; });
}

void ChangeCoalescer::disarmLocked() {
    if (shared_->trailing != 0) scheduler_.cancel(shared_->trailing);
    shared_->trailing = 0;
    // A callback that cancel came too late to stop finds another generation and does nothing.
    ++shared_->generation;
}

void ChangeCoalescer::changed() {
    {
        std::lock_guard lock(shared_->mutex);
        const auto now = scheduler_.clock().now();
        // With a 100 ms interval and 30 ms delay, after a call at 0 a change at 40 arms the timer
        // for 70, and one at 60 adds nothing.
        if (shared_->lastFired && now - *shared_->lastFired < interval_) {
            if (shared_->trailing == 0) {
                const std::weak_ptr<Shared> weak = shared_;
                const std::uint64_t generation = shared_->generation;
                shared_->trailing =
                    scheduler_.runAfter(trailingDelay_, [weak, generation] { sendTrailing(weak, generation); });
            }
            return;
        }
        shared_->lastFired = now;
    }
    if (shared_->notify) shared_->notify();
}

void ChangeCoalescer::changedNow() {
    {
        std::lock_guard lock(shared_->mutex);
        disarmLocked();
        // Forgetting the last call lets the next changed() notify at once.
        shared_->lastFired.reset();
    }
    if (shared_->notify) shared_->notify();
}

void ChangeCoalescer::sendTrailing(const std::weak_ptr<Shared>& weak, std::uint64_t generation) {
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed || shared->generation != generation || shared->trailing == 0) return;
        shared->trailing = 0;
        shared->lastFired.reset();
        // Set under the same lock as the closed check, so the destructor either sees this call and
        // waits, or has closed first and it returned above.
        shared->sending = true;
        shared->sendingThread = std::this_thread::get_id();
    }
    // Clearing the flag in a destructor wakes the waiting thread even when notify throws.
    struct Done {
        Shared& shared;
        ~Done() {
            std::lock_guard lock(shared.mutex);
            shared.sending = false;
            shared.idle.notify_all();
        }
    } done{*shared};
    if (shared->notify) shared->notify();
}

}  // namespace tavro
