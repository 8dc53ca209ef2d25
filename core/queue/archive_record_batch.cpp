#include "core/queue/archive_record_batch.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace tavro {

ArchiveRecordBatch::~ArchiveRecordBatch() {
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void ArchiveRecordBatch::add(std::unique_lock<std::mutex>&, std::shared_ptr<Waiting> record) {
    // Started before the record is counted: a thread that cannot start
    // leaves nothing behind that finish() would wait for.
    if (!writer_.joinable()) writer_ = std::thread([this] { writeLoop(); });
    waiting_.push_back(std::move(record));
    ++unwritten_;
    // The writer may sleep towards a later due time than this record's.
    changed_.notify_all();
}

void ArchiveRecordBatch::record(const MediaArchive& archive, const CaptureJob& job,
                                std::vector<MediaArchive::Artifact> artifacts, std::chrono::milliseconds gathering) {
    auto mine = std::make_shared<Waiting>(
        Waiting{archive, {job, std::move(artifacts)}, Clock::now() + gathering, nullptr, false, nullptr});
    std::unique_lock lock(mutex_);
    add(lock, mine);
    changed_.wait(lock, [&] { return mine->written; });
    if (mine->failure) std::rethrow_exception(mine->failure);
}

void ArchiveRecordBatch::recordLater(const MediaArchive& archive, const CaptureJob& job,
                                     std::vector<MediaArchive::Artifact> artifacts, std::chrono::milliseconds gathering,
                                     Written written) {
    {
        std::unique_lock lock(mutex_);
        if (!finished_) {
            add(lock, std::make_shared<Waiting>(Waiting{archive, {job, std::move(artifacts)},
                                                        Clock::now() + gathering, std::move(written), false, nullptr}));
            return;
        }
    }
    // After finish() the owner may go at any moment: the record is written
    // as record() writes it, and the outcome told here, on the caller's
    // thread, which still holds what it needs.
    std::exception_ptr failure;
    try {
        record(archive, job, std::move(artifacts), gathering);
    } catch (...) {
        failure = std::current_exception();
    }
    if (written) written(failure);
}

void ArchiveRecordBatch::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (waiting_.empty()) {
            if (stopping_) return;
            changed_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
            continue;
        }
        // One write at a time, once the earliest record that waits is due;
        // it takes every record waiting for the same file.
        const auto earliest = std::min_element(waiting_.begin(), waiting_.end(),
                                               [](const auto& a, const auto& b) { return a->due < b->due; });
        const Clock::time_point due = (*earliest)->due;
        if (!hurried_ && !stopping_ && Clock::now() < due) {
            changed_.wait_until(lock, due);
            continue;
        }
        const std::filesystem::path file = (*earliest)->archive.url;
        const auto others = std::stable_partition(waiting_.begin(), waiting_.end(),
                                                  [&](const auto& waiting) { return waiting->archive.url != file; });
        std::vector<std::shared_ptr<Waiting>> carried(std::make_move_iterator(others),
                                                      std::make_move_iterator(waiting_.end()));
        waiting_.erase(others, waiting_.end());
        ++writes_;
        lock.unlock();

        std::vector<std::pair<CaptureJob, std::vector<MediaArchive::Artifact>>> entries;
        entries.reserve(carried.size());
        for (const auto& waiting : carried) entries.push_back(std::move(waiting->entry));
        std::exception_ptr failure;
        gate_.acquire();
        try {
            carried.front()->archive.recordAll(std::move(entries));
        } catch (...) {
            failure = std::current_exception();
        }
        gate_.release();

        lock.lock();
        std::size_t toldLater = 0;
        for (const auto& waiting : carried) {
            waiting->written = true;
            waiting->failure = failure;
            if (waiting->done) ++toldLater;
        }
        // A record with a callback counts as written once its callback has
        // run, so finish() returns after every outcome was told.
        unwritten_ -= carried.size() - toldLater;
        lock.unlock();
        changed_.notify_all();
        for (const auto& waiting : carried) {
            if (!waiting->done) continue;
            try {
                waiting->done(failure);
            } catch (...) {
                // A callback's failure is its own; the other records still
                // learn their outcome.
            }
        }
        lock.lock();
        unwritten_ -= toldLater;
        changed_.notify_all();
    }
}

void ArchiveRecordBatch::writeWaitingNow() {
    {
        const std::lock_guard guard(mutex_);
        const Clock::time_point now = Clock::now();
        for (const auto& waiting : waiting_) waiting->due = std::min(waiting->due, now);
    }
    changed_.notify_all();
}

void ArchiveRecordBatch::hurry() {
    {
        const std::lock_guard guard(mutex_);
        hurried_ = true;
    }
    changed_.notify_all();
}

void ArchiveRecordBatch::finish() {
    std::unique_lock lock(mutex_);
    hurried_ = true;
    finished_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return unwritten_ == 0; });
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
