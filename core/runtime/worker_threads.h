#pragma once
// Threads for work that would otherwise start a thread of its own each
// time (a queue's downloads, checks and retries). Every call runs at once,
// on a thread that is idle or on a new one, so no work ever waits behind
// another; a thread that finished waits a while (`linger`) for the next
// call before it ends. A busy queue thus keeps its threads, and with them
// what a new thread pays for again: its stack and heap pages and its malloc
// arena.
//
// Each thread's stop token fires when the owner closes; work accepted
// before that always runs, with the token already stopped if need be.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tavro {

class WorkerThreads {
public:
    using Work = std::function<void(std::stop_token)>;

    explicit WorkerThreads(std::chrono::milliseconds linger);
    // Closes, waiting for every thread.
    ~WorkerThreads();

    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` now on a thread of this set; false once closed (nothing
    // runs then). Threads that ended meanwhile are joined here, after the
    // set's lock is let go.
    bool run(Work work);
    // Hands `work` to a thread that is idle now and answers true; answers
    // false, leaving `work` as it was, when none is or the set is closed.
    // Never starts or joins a thread, so it may be called where that would
    // hold others up (under a lock they wait for).
    bool runIfIdle(Work& work);

    // Refuses new work, stops every thread's token and waits for each
    // thread once it has run the work it was given. A thread for which
    // `cannotWait(id)` holds (the caller's own, or one the caller works for)
    // is let go instead; it ends by itself and touches nothing of this
    // object after. Later calls do nothing.
    void close(const std::function<bool(std::thread::id)>& cannotWait = {});

    // Threads alive now, busy or idle, and those of them idle.
    std::size_t threadCount() const;
    std::size_t idleCount() const;

private:
    // Shared with every thread, so one that was let go outlives the set
    // safely.
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::deque<Work> pending;
        std::size_t idle = 0;
        bool closed = false;
        std::chrono::milliseconds linger{0};
    };
    struct Thread {
        std::jthread thread;
        std::shared_ptr<bool> ended;  // written under Shared::mutex
    };

    // Hands `work` to an idle thread, under shared_->mutex; false, leaving
    // it, when none is idle.
    bool handToIdleLocked(Work& work);

    static void loop(const std::shared_ptr<Shared>& shared, const std::shared_ptr<bool>& ended, Work work,
                     std::stop_token stop);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::vector<Thread> threads_;  // guarded by shared_->mutex
};

}  // namespace tavro
