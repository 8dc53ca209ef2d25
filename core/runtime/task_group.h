#pragma once
// Bounded parallel work with one owner: the items of a download (ranged
// parts, segments) run on at most `concurrency` std::jthreads, each with the
// group's stop token, while the calling thread waits and receives every
// result, in order of finishing, on its own thread. The first failure stops
// the rest: their tokens fire, so waits in transfers, sleepers and limiters
// wake, and the items not yet started never start. A stop of the caller's
// token stops the whole group the same way.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace tavro {

// The thread work of TaskGroup, free of the result type.
class TaskGroupRunner {
public:
    using Item = std::function<void(std::stop_token)>;

    TaskGroupRunner(std::size_t concurrency, std::stop_token token);

    TaskGroupRunner(const TaskGroupRunner&) = delete;
    TaskGroupRunner& operator=(const TaskGroupRunner&) = delete;

    void add(Item item);
    void run(const std::function<void(std::size_t index)>& onCompleted);
    void stop();

private:
    struct Finished {
        std::size_t index = 0;
        bool completed = false;
    };

    void work();
    void recordFailure(std::exception_ptr failure);

    std::size_t concurrency_;
    std::stop_token callerToken_;
    std::stop_source group_;
    std::vector<Item> items_;
    bool ran_ = false;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Finished> finished_;
    std::size_t nextIndex_ = 0;
    std::size_t activeWorkers_ = 0;
    std::exception_ptr failure_;
};

template <typename Result>
class TaskGroup {
public:
    using Work = std::function<Result(std::stop_token)>;

    // `concurrency` below 1 is used as 1. A stop of `token` stops the group.
    explicit TaskGroup(std::size_t concurrency, std::stop_token token = {})
        : runner_(concurrency, std::move(token)) {}

    // Queues one item; items start in the order they were added.
    void add(Work work) {
        const std::size_t index = results_.size();
        results_.emplace_back();
        runner_.add([this, index, work = std::move(work)](std::stop_token token) {
            results_[index].emplace(work(std::move(token)));
        });
    }

    // Runs the items (once) and calls `onResult(index, result)` on the
    // calling thread for every item that returns while the group is not
    // stopping, in order of finishing; returns when every started item has
    // ended, never earlier.
    //
    // Throws the first real failure: what an item or `onResult` threw
    // first, except a CancellationError thrown while the group was already
    // stopping, which is how an item answers its token. Later failures are
    // dropped, so an item stopped because of another's failure never masks
    // it. Without a failure, throws CancellationError when the caller's
    // token was stopped before every item delivered its result.
    void run(const std::function<void(std::size_t index, Result& result)>& onResult) {
        runner_.run([&](std::size_t index) { onResult(index, *results_[index]); });
    }

    // Stops the items still running and skips the ones not started, without
    // a failure: for an owner who saw enough (a result that makes the rest
    // useless). Their cancellations are dropped; run() returns normally
    // unless another failure came first or comes from an item all the same.
    void stop() { runner_.stop(); }

private:
    std::vector<std::optional<Result>> results_;
    TaskGroupRunner runner_;
};

// Calls `each(from, to)` for consecutive ranges of at most `chunk` indices
// covering [0, count), on up to four threads (half the cores): for the few
// passes over every row of a large library that do the same work per row.
// Throws the first failure, after every started range has ended.
void forEachChunk(std::size_t count, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& each);

}  // namespace tavro
