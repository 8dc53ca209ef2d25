/*
 * Runs queued items on a bounded set of worker threads while the calling thread delivers their
 * results. Workers take indices in order and post each outcome to a queue, which run() drains
 * until no worker is left. Item failures, stop() and the caller's token all act through one group
 * stop source, and run() reports the outcome only after every worker is joined.
 */
#include "core/runtime/task_group.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "core/util/cancellation.h"

namespace tavro {

void forEachChunk(std::size_t count, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& each) {
    chunk = std::max<std::size_t>(chunk, 1);
    // Half the hardware threads, from 1 to 4: 6 give 3, 16 give 4, and an unknown count of 0 gives
    // 1.
    TaskGroup<bool> group(std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4));
    for (std::size_t from = 0; from < count; from += chunk) {
        // With count 10 and chunk 4 the ranges are [0,4), [4,8) and [8,10). Capturing each by
        // reference holds because run() returns only after the workers end.
        group.add([&each, from, to = std::min(from + chunk, count)](std::stop_token) {
            each(from, to);
            return true;
        });
    }
    group.run([](std::size_t, bool&) {});
}

namespace {

bool isCancellationError(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

TaskGroupRunner::TaskGroupRunner(std::size_t concurrency, std::stop_token token)
    : concurrency_(std::max<std::size_t>(concurrency, 1)), callerToken_(std::move(token)) {}

void TaskGroupRunner::add(Item item) { items_.push_back(std::move(item)); }

void TaskGroupRunner::stop() { group_.request_stop(); }

// Judges the failure before requesting the stop; in the other order, a first CancellationError
// thrown by an item would pass for an answer to that stop and be lost.
void TaskGroupRunner::recordFailure(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        // Only a failure that came while the group still ran is real: a
        // cancellation after the stop is an item obeying its token.
        const bool real = !group_.stop_requested() || !isCancellationError(failure);
        if (real && !failure_) failure_ = std::move(failure);
    }
    // Before this worker takes another item, so nothing new starts.
    group_.request_stop();
}

void TaskGroupRunner::work() {
    const std::stop_token token = group_.get_token();
    for (;;) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            if (nextIndex_ >= items_.size() || token.stop_requested()) {
                --activeWorkers_;
                arrived_.notify_one();
                return;
            }
            index = nextIndex_++;
        }
        bool completed = false;
        try {
            // items_ is read without the lock, so nothing may be added once run() has started.
            items_[index](token);
            completed = true;
        } catch (...) {
            recordFailure(std::current_exception());
        }
        std::lock_guard lock(mutex_);
        // Posted for failed items too, with completed false, so run() wakes and skips them.
        finished_.push_back(Finished{index, completed});
        arrived_.notify_one();
    }
}

void TaskGroupRunner::run(const std::function<void(std::size_t index)>& onCompleted) {
    if (ran_) throw std::logic_error("a task group runs once");
    ran_ = true;
    // If the caller's token is already stopped, this requests the group stop right here and the
    // workers find nothing to take.
    std::stop_callback linkToCaller(callerToken_, [this] { group_.request_stop(); });

    std::size_t delivered = 0;
    {
        std::vector<std::jthread> workers;
        const std::size_t count = std::min(concurrency_, items_.size());
        workers.reserve(count);
        try {
            for (std::size_t w = 0; w < count; ++w) {
                {
                    std::lock_guard lock(mutex_);
                    // Counted before the thread exists: a worker that finished first would
                    // otherwise take the unsigned count below zero.
                    ++activeWorkers_;
                }
                try {
                    workers.emplace_back([this] { work(); });
                } catch (...) {
                    std::lock_guard lock(mutex_);
                    --activeWorkers_;
                    throw;
                }
            }
        } catch (...) {
            // Workers already started see the stop and end; they are joined
            // below by their destructors before this frame goes.
            recordFailure(std::current_exception());
        }

        for (;;) {
            std::optional<Finished> next;
            {
                std::unique_lock lock(mutex_);
                // A worker posts its last outcome before it leaves the count, so an empty queue
                // with no active workers means nothing more will arrive.
                arrived_.wait(lock, [&] { return !finished_.empty() || activeWorkers_ == 0; });
                if (finished_.empty()) break;
                next = finished_.front();
                finished_.pop_front();
            }
            // After a stop, results are dropped but the loop keeps draining until the workers have
            // left.
            if (!next->completed || group_.stop_requested()) continue;
            try {
                onCompleted(next->index);
                ++delivered;
            } catch (...) {
                recordFailure(std::current_exception());
            }
        }
    }  // every worker has ended here

    // Needs no lock, since the joins above ended every thread that could write it.
    if (failure_) std::rethrow_exception(failure_);
    // With 5 items and a caller's stop after 3 deliveries this throws; if all 5 were delivered
    // first, run() returns normally. The group's own stop() leaves the caller's token alone and so
    // doesn't throw here.
    if (callerToken_.stop_requested() && delivered < items_.size()) throw CancellationError();
}

}  // namespace tavro
