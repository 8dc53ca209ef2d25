/*
 * Turns inspections into the results rows may keep, and runs the inspections on a small pool of
 * threads. The runner's queue, worker threads and idle count sit behind one mutex in a block that
 * each worker co-owns, while passes are kept in a list with a mutex of its own. Work enters
 * through submit or startPass; close refuses more, ends the passes first and the workers after
 * them.
 */
#include "core/queue/file_verification.h"

#include <algorithm>
#include <atomic>

#include "core/media/output_checks.h"
#include "core/platform/file_attributes.h"

namespace tavro {

std::optional<FileCheck::Verdict> awaitFileCheck(const FileCheckTask& task) {
    if (!task.valid()) return std::nullopt;
    try {
        // A promise destroyed without a value makes get() throw future_error; an exception stored
        // by the check itself is not caught here.
        return task.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

FileCheckTask settledFileCheck(std::optional<FileCheck::Verdict> verdict) {
    std::promise<std::optional<FileCheck::Verdict>> promise;
    promise.set_value(verdict);
    return promise.get_future().share();
}

bool isPlainFileRow(const JobSummary& row) {
    return row.category == JobCategory::file || (row.capture && row.capture->kind == MediaKind::file);
}

FileCheck resultOnDisk(const FileCheck& check, const std::filesystem::path& path) {
    if (check.identity) return Completeness::revalidated(check, path);
    if (check.observedMissing && fileExistsFollowingLinks(path)) {
        // The file seen missing is back: compared with an identity no file
        // has, it is reported as changed with what is there now.
        FileCheck seen = check;
        seen.identity = FileIdentity{};
        return Completeness::revalidated(seen, path);
    }
    return check;
}

FileCheck resultForMediaRow(const FileCheck& check) {
    // Other verdicts pass through untouched. The identity is carried over so that resultOnDisk can
    // still compare the downgraded result with the file.
    if (check.verdict != FileCheck::Verdict::saved) return check;
    FileCheck kept = Completeness::inconclusive(check.exists, check.bytes);
    kept.identity = check.identity;
    return kept;
}

std::optional<FileCheck> stillHolds(const std::optional<FileCheck>& check, const std::filesystem::path& path) {
    if (!check || !check->identity) return std::nullopt;
    const auto now = FileIdentity::read(path);
    // An identity that cannot be read now counts as a changed file.
    if (!now || *now != *check->identity) return std::nullopt;
    return check;
}

bool isRememberable(const FileCheck& check) {
    if (!check.identity) return false;
    return check.verdict == FileCheck::Verdict::verified || check.verdict == FileCheck::Verdict::invalid;
}

// --- Runner

struct FileCheckRunner::Shared {
    const std::size_t limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queued;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;

    // A limit of 0 would leave submitted work with no thread to run it, so it becomes 1.
    explicit Shared(std::size_t limit) : limit(std::max<std::size_t>(limit, 1)) {}

    static void work(const std::shared_ptr<Shared>& shared) {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            ++shared->idle;
            // The wait gives up the lock, and its condition is tested first, so work queued before
            // this point is not missed.
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queued.empty(); });
            --shared->idle;
            if (shared->stopping) return;
            auto next = std::move(shared->queued.front());
            shared->queued.pop_front();
            lock.unlock();
            next();
            next = nullptr;  // what it holds goes before the lock is taken again
            lock.lock();
        }
    }
};

struct FileCheckRunner::Pass {
    std::jthread thread;
    // Shared with the pass's thread, which may still set it after a detached Pass is gone.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

FileCheckRunner::FileCheckRunner(std::size_t limit) : shared_(std::make_shared<Shared>(limit)) {}

FileCheckRunner::~FileCheckRunner() { close(); }

void FileCheckRunner::close() {
    std::vector<std::unique_ptr<Pass>> passes;
    {
        const std::lock_guard guard(passesMutex_);
        closed_ = true;
        passes.swap(passes_);
    }
    // Passes are joined before the workers are told to stop, since a pass may be waiting for a
    // check that is running. The list was swapped out, so no lock is held during the joins.
    for (auto& pass : passes) {
        pass->thread.request_stop();
        if (pass->thread.get_id() == std::this_thread::get_id()) {
            pass->thread.detach();
        } else if (pass->thread.joinable()) {
            pass->thread.join();
        }
    }
    std::vector<std::thread> threads;
    {
        const std::lock_guard guard(shared_->mutex);
        shared_->stopping = true;
        shared_->queued.clear();
        threads.swap(shared_->threads);
    }
    shared_->wake.notify_all();
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else if (thread.joinable()) {
            thread.join();
        }
    }
}

void FileCheckRunner::submit(std::function<void()> work) {
    {
        const std::lock_guard guard(shared_->mutex);
        if (shared_->stopping) return;
        shared_->queued.push_back(std::move(work));
        // A thread is added only when the queue is longer than the number of idle workers. With
        // limit 2, the first submit finds 0 idle and 1 queued and starts one; with 1 idle and 1
        // queued, the idle worker takes it.
        if (shared_->idle < shared_->queued.size() && shared_->threads.size() < shared_->limit)
            shared_->threads.emplace_back([shared = shared_] { Shared::work(shared); });
    }
    shared_->wake.notify_one();
}

void FileCheckRunner::startPass(std::function<void(std::stop_token)> work) {
    const std::lock_guard guard(passesMutex_);
    if (closed_) return;
    std::erase_if(passes_, [](const std::unique_ptr<Pass>& pass) {
        if (!pass->done->load()) return false;
        if (pass->thread.joinable()) pass->thread.join();
        return true;
    });
    auto pass = std::make_unique<Pass>();
    pass->thread = std::jthread([work = std::move(work), done = pass->done](std::stop_token token) mutable {
        work(token);
        // The captures are released before the pass counts as done, so startPass joins a thread
        // that has nearly ended and does not wait on their destructors.
        work = nullptr;
        done->store(true);
    });
    passes_.push_back(std::move(pass));
}

}  // namespace tavro
