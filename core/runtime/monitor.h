#pragma once
// The form of every serialised object (job queue, subscription manager,
// request server, authenticator, secret life cycle): one mutex guards the
// state, and the state is reachable only through a locked access. The lock
// is released around every long wait (network, child process, sleep, a call
// into another serialised object) and the state is read again after, and
// callbacks run only once the lock is released.
//
//     auto state = monitor.lock();
//     state->rows.push_back(row);
//     state.defer([callback] { callback(); });  // runs after the unlock
//     auto size = state.unlocked([&] { return probe(url); });  // lock released meanwhile

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro {

template <typename State>
class Monitor {
public:
    template <typename... Args>
    explicit Monitor(Args&&... args) : state_(std::forward<Args>(args)...) {}

    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // One access under the lock, from lock() to the end of its scope.
    class Locked {
    public:
        explicit Locked(Monitor& monitor) : monitor_(monitor), lock_(monitor.mutex_) {}
        // Releases the lock, then makes the deferred calls in the order they
        // were queued. A deferred call must not throw (one that does ends the
        // program, as a throwing destructor would).
        ~Locked() {
            if (lock_.owns_lock()) lock_.unlock();
            for (auto& call : deferred_) call();
        }

        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        State* operator->() { return &monitor_.state_; }
        State& operator*() { return monitor_.state_; }

        // Runs `work` with the lock released and takes the lock again
        // afterwards, also when `work` throws. Other operations may change
        // the state meanwhile: read it again after.
        template <typename Work>
        auto unlocked(Work&& work) -> std::invoke_result_t<Work> {
            struct Relock {
                std::unique_lock<std::mutex>& lock;
                ~Relock() { lock.lock(); }
            };
            lock_.unlock();
            Relock relock{lock_};
            return std::forward<Work>(work)();
        }

        // Queues `call` to run once this access has released the lock: the
        // way to call back (change, open-output) from inside the monitor.
        void defer(std::function<void()> call) { deferred_.push_back(std::move(call)); }

    private:
        Monitor& monitor_;
        std::unique_lock<std::mutex> lock_;
        std::vector<std::function<void()>> deferred_;
    };

    Locked lock() { return Locked(*this); }

    // `read(state)` under the lock; its result is handed out by value, so
    // nothing of the state escapes the lock.
    template <typename Read>
    auto with(Read&& read) -> std::invoke_result_t<Read, State&> {
        static_assert(!std::is_reference_v<std::invoke_result_t<Read, State&>>,
                      "hand out a copy, not a reference into the guarded state");
        std::lock_guard guard(mutex_);
        return std::forward<Read>(read)(state_);
    }

private:
    std::mutex mutex_;
    State state_;
};

}  // namespace tavro
