#include "core/queue/archive_record_batch.h"

#include <algorithm>

namespace tavro {

void ArchiveRecordBatch::record(const MediaArchive& archive, const CaptureJob& job,
                                std::vector<MediaArchive::Artifact> artifacts, std::chrono::milliseconds gathering) {
    auto mine = std::make_shared<Waiting>(
        Waiting{archive, {job, std::move(artifacts)}, Clock::now() + gathering, false, nullptr});
    std::vector<std::shared_ptr<Waiting>> carried;
    {
        std::unique_lock lock(mutex_);
        waiting_.push_back(mine);
        ++unwritten_;
        // One write at a time; the next goes once the earliest record that
        // waits is due, and takes every record waiting for the same file.
        for (;;) {
            if (mine->written) {
                if (mine->failure) std::rethrow_exception(mine->failure);
                return;
            }
            if (writing_) {
                changed_.wait(lock);
                continue;
            }
            Clock::time_point due = mine->due;
            for (const auto& waiting : waiting_) due = std::min(due, waiting->due);
            if (hurried_ || Clock::now() >= due) break;
            changed_.wait_until(lock, due);
        }
        writing_ = true;
        const auto others = std::stable_partition(waiting_.begin(), waiting_.end(), [&](const auto& waiting) {
            return waiting->archive.url != mine->archive.url;
        });
        carried.assign(std::make_move_iterator(others), std::make_move_iterator(waiting_.end()));
        waiting_.erase(others, waiting_.end());
        ++writes_;
    }

    std::vector<std::pair<CaptureJob, std::vector<MediaArchive::Artifact>>> entries;
    entries.reserve(carried.size());
    for (const auto& waiting : carried) entries.push_back(std::move(waiting->entry));
    std::exception_ptr failure;
    gate_.acquire();
    try {
        mine->archive.recordAll(std::move(entries));
    } catch (...) {
        failure = std::current_exception();
    }
    gate_.release();

    {
        const std::lock_guard guard(mutex_);
        for (const auto& waiting : carried) {
            waiting->written = true;
            waiting->failure = failure;
        }
        unwritten_ -= carried.size();
        writing_ = false;
    }
    changed_.notify_all();
    if (failure) std::rethrow_exception(failure);
}

void ArchiveRecordBatch::hurry() {
    {
        const std::lock_guard guard(mutex_);
        hurried_ = true;
    }
    changed_.notify_all();
}

std::size_t ArchiveRecordBatch::waiting() const {
    const std::lock_guard guard(mutex_);
    return unwritten_;
}

std::uint64_t ArchiveRecordBatch::writes() const {
    const std::lock_guard guard(mutex_);
    return writes_;
}

}  // namespace tavro
