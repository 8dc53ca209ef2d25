#pragma once
// Thins a stream of change notifications: at most one per interval, plus one
// trailing notification after the last held-back change, so a listener never
// misses the final state of a burst. The job queue's progress uses 0.25 s
// and a trailing call 250 ms after the first held-back change.
//
// The first change after a quiet spell notifies at once. Changes less than
// `interval` after the last notification are held back; the first of them
// arms one trailing notification `trailingDelay` after it, and later ones do
// not move it. The trailing notification ends the throttle, so the next
// change notifies at once again. An urgent change (changedNow) disarms a
// pending trailing notification, ends the throttle and notifies at once.
//
// The callback is never called with the coalescer's lock held, so it may
// take its owner's locks; it runs on the thread that reported the change or,
// for a trailing notification, on the scheduler's thread.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/runtime/scheduler.h"

namespace tavro {

class ChangeCoalescer {
public:
    // The scheduler must outlive the coalescer.
    ChangeCoalescer(Scheduler& scheduler, std::chrono::nanoseconds interval, std::chrono::nanoseconds trailingDelay,
                    std::function<void()> notify);
    // Disarms a pending trailing notification and waits for one that is
    // already calling back on another thread; so destroy it without holding
    // a lock the callback takes.
    ~ChangeCoalescer();

    ChangeCoalescer(const ChangeCoalescer&) = delete;
    ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

    // A change that may be held back (progress).
    void changed();
    // A change that must be announced now (structure).
    void changedNow();

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable idle;
        std::function<void()> notify;
        std::optional<std::chrono::nanoseconds> lastFired;
        Scheduler::TaskId trailing = 0;
        // Renewed by every disarm, so a trailing task that was already
        // taken off the scheduler when it was disarmed does nothing.
        std::uint64_t generation = 0;
        bool closed = false;
        // A trailing notification is calling back, on this thread.
        bool sending = false;
        std::thread::id sendingThread;
    };

    void disarmLocked();
    static void sendTrailing(const std::weak_ptr<Shared>& weak, std::uint64_t generation);

    Scheduler& scheduler_;
    const std::chrono::nanoseconds interval_;
    const std::chrono::nanoseconds trailingDelay_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavro
