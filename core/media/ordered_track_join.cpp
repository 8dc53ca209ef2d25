#include "core/media/ordered_track_join.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/media/segment_join.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

OrderedTrackJoin::OrderedTrackJoin(std::size_t pieces, fs::path destination)
    : destination_(std::move(destination)), ready_(pieces), announced_(pieces, false) {
    if (pieces < 2) {
        failed_ = done_ = true;  // one piece needs no join
        return;
    }
    worker_ = std::thread([this] { work(); });
}

OrderedTrackJoin::~OrderedTrackJoin() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (out_ >= 0) ::close(out_);
    if (!handedOut_) {
        std::error_code ignored;
        fs::remove(destination_, ignored);
    }
}

void OrderedTrackJoin::pieceReady(std::size_t index, fs::path file) {
    {
        std::lock_guard lock(mutex_);
        if (index >= ready_.size() || announced_[index]) return;
        announced_[index] = true;
        ready_[index] = std::move(file);
    }
    changed_.notify_all();
}

bool OrderedTrackJoin::appendNext(const fs::path& file) {
    if (!check_.add(file)) return false;
    if (out_ < 0) {
        if (destination_.has_parent_path()) {
            std::error_code error;
            fs::create_directories(destination_.parent_path(), error);
        }
        out_ = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_ < 0) return false;
    }
    try {
        SegmentJoin::appendFile(out_, destination_, file);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void OrderedTrackJoin::work() {
    for (;;) {
        fs::path file;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || failed_ || ready_[next_].has_value(); });
            if (stopping_ || failed_) return;
            // Taken out: a track may hold 100,000 pieces.
            file = std::move(*ready_[next_]);
            ready_[next_].reset();
        }
        const bool appended = appendNext(file);
        {
            std::lock_guard lock(mutex_);
            if (!appended) {
                failed_ = done_ = true;
            } else if (++next_ == ready_.size()) {
                done_ = true;
            }
        }
        changed_.notify_all();
        if (!appended || next_ == ready_.size()) return;
    }
}

std::optional<fs::path> OrderedTrackJoin::finish(std::stop_token token) {
    {
        std::unique_lock lock(mutex_);
        // Pieces that never came would be waited for forever.
        if (std::find(announced_.begin(), announced_.end(), false) != announced_.end()) failed_ = true;
        changed_.notify_all();
        // Woken by the thread; the time-out only lets a stop request in.
        while (!done_ && !failed_ && !token.stop_requested()) {
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    throwIfCancelled(token);
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    if (failed_ || !done_ || !check_.runsOn()) return std::nullopt;
    if (out_ >= 0) {
        const int closed = ::close(out_);
        out_ = -1;
        if (closed != 0) return std::nullopt;
    }
    handedOut_ = true;
    return destination_;
}

}  // namespace tavro
