/*
 * Runs posted functions one at a time, in order, on one thread. The loop holds its own reference
 * to the shared queue, mutex and stop flag.
 */
#include "core/subscriptions/serial_worker.h"

#include <utility>

namespace tavro {

SerialWorker::SerialWorker() : shared_(std::make_shared<Shared>()), thread_(&SerialWorker::loop, shared_) {}

SerialWorker::~SerialWorker() {
    // Unstarted work is destroyed outside the mutex, since destroying what it captured may call
    // post(), which locks it.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard guard(shared_->mutex);
        shared_->stopping = true;
        dropped.swap(shared_->work);
    }
    shared_->wake.notify_all();
    dropped.clear();
    // When a work item destroys the worker, joining would wait on itself; the detached loop ends
    // after that item.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialWorker::post(std::function<void()> work) {
    {
        std::lock_guard guard(shared_->mutex);
        if (shared_->stopping) return;
        shared_->work.push_back(std::move(work));
    }
    shared_->wake.notify_one();
}

void SerialWorker::loop(std::shared_ptr<Shared> shared) {
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->work.empty(); });
            if (shared->stopping) return;
            next = std::move(shared->work.front());
            shared->work.pop_front();
        }
        // Runs unlocked so work may post more; an escaping exception would terminate the process.
        next();
    }
}

}  // namespace tavro
