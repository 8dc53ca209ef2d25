#include "core/runtime/worker_threads.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tavro {

namespace {

// A thread never waits for itself; one the caller cannot wait for goes on
// alone.
void joinOrLetGo(std::jthread& thread, bool cannotWait) {
    if (cannotWait || thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace

WorkerThreads::WorkerThreads(std::chrono::milliseconds linger) { shared_->linger = linger; }

WorkerThreads::~WorkerThreads() { close(); }

void WorkerThreads::loop(const std::shared_ptr<Shared>& shared, const std::shared_ptr<bool>& ended, Work work,
                         std::stop_token stop) {
    for (;;) {
        work(stop);
        // What the work holds goes before the wait, not when the next
        // work replaces it.
        work = nullptr;
        std::unique_lock lock(shared->mutex);
        if (shared->pending.empty()) {
            if (shared->closed || stop.stop_requested()) {
                *ended = true;
                return;
            }
            ++shared->idle;
            shared->wake.wait_for(lock, stop, shared->linger, [&] { return !shared->pending.empty(); });
            --shared->idle;
            // Work handed over while this thread was idle is taken even when
            // the set closed meanwhile: it was accepted, so it runs.
            if (shared->pending.empty()) {
                *ended = true;
                return;
            }
        }
        work = std::move(shared->pending.front());
        shared->pending.pop_front();
    }
}

bool WorkerThreads::run(Work work) {
    std::vector<Thread> ended;
    {
        const std::lock_guard guard(shared_->mutex);
        if (shared_->closed) return false;
        const auto firstEnded =
            std::stable_partition(threads_.begin(), threads_.end(), [](const Thread& thread) { return !*thread.ended; });
        ended.assign(std::make_move_iterator(firstEnded), std::make_move_iterator(threads_.end()));
        threads_.erase(firstEnded, threads_.end());
        // Each piece of work waiting has its own idle thread, so this one
        // starts now or gets a thread of its own.
        if (!handToIdleLocked(work)) {
            auto flag = std::make_shared<bool>(false);
            std::jthread thread([shared = shared_, flag, work = std::move(work)](std::stop_token stop) mutable {
                loop(shared, flag, std::move(work), std::move(stop));
            });
            threads_.push_back(Thread{std::move(thread), std::move(flag)});
        }
    }
    for (auto& thread : ended) joinOrLetGo(thread.thread, false);
    return true;
}

bool WorkerThreads::runIfIdle(Work& work) {
    const std::lock_guard guard(shared_->mutex);
    return !shared_->closed && handToIdleLocked(work);
}

bool WorkerThreads::handToIdleLocked(Work& work) {
    if (shared_->idle <= shared_->pending.size()) return false;
    shared_->pending.push_back(std::move(work));
    shared_->wake.notify_one();
    return true;
}

void WorkerThreads::close(const std::function<bool(std::thread::id)>& cannotWait) {
    std::vector<Thread> threads;
    {
        const std::lock_guard guard(shared_->mutex);
        if (shared_->closed) return;
        shared_->closed = true;
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.thread.request_stop();
    for (auto& thread : threads) joinOrLetGo(thread.thread, cannotWait && cannotWait(thread.thread.get_id()));
}

std::size_t WorkerThreads::threadCount() const {
    const std::lock_guard guard(shared_->mutex);
    return static_cast<std::size_t>(
        std::count_if(threads_.begin(), threads_.end(), [](const Thread& thread) { return !*thread.ended; }));
}

std::size_t WorkerThreads::idleCount() const {
    const std::lock_guard guard(shared_->mutex);
    return shared_->idle;
}

}  // namespace tavro
