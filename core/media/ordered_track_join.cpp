#include "core/media/ordered_track_join.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>
#include <system_error>

#include "core/media/segment_join.h"
#include "core/util/cancellation.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Writing into a pipe whose reader is gone raises SIGPIPE, which would end
// the program; on this thread it is held back, the write fails with EPIPE
// instead, and what was raised is taken away before the thread ends.
class HeldBrokenPipes {
public:
    HeldBrokenPipes() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    ~HeldBrokenPipes() {
        const timespec now{0, 0};
        while (sigtimedwait(&set_, nullptr, &now) == SIGPIPE) {
        }
    }
    HeldBrokenPipes(const HeldBrokenPipes&) = delete;
    HeldBrokenPipes& operator=(const HeldBrokenPipes&) = delete;

private:
    sigset_t set_;
};

}  // namespace

OrderedTrackJoin::OrderedTrackJoin(std::size_t pieces, FileDescriptor sink, Options options)
    : sink_(std::move(sink)), options_(std::move(options)), ready_(pieces), announced_(pieces, false) {
    if (pieces == 0) {
        sink_ = FileDescriptor();
        done_ = true;  // nothing to join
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

bool OrderedTrackJoin::append(std::size_t index, const fs::path& file) {
    try {
        const std::optional<std::span<const std::uint8_t>> bytes =
            options_.reader ? options_.reader(index, file) : std::nullopt;
        if (options_.transportStream) {
            const bool runsOn = bytes ? check_.add(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                    bytes->size()))
                                      : check_.add(file);
            if (!runsOn) return false;
        }
        if (bytes) {
            SegmentJoin::appendBytes(sink_.get(), file, *bytes);
        } else {
            SegmentJoin::appendFile(sink_.get(), file, file);
        }
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::broken_pipe) {
            std::lock_guard lock(mutex_);
            readerLeft_ = true;
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void OrderedTrackJoin::work() {
    const HeldBrokenPipes heldBrokenPipes;
    for (;;) {
        fs::path file;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || failed_ || ready_[next_].has_value(); });
            if (stopping_ || failed_) break;
            // Taken out: a track may hold 100,000 pieces.
            file = std::move(*ready_[next_]);
            ready_[next_].reset();
        }
        const bool appended = append(next_, file);
        if (!appended || next_ + 1 == ready_.size()) {
            // The end of what the sink gets: its reader sees it now.
            const int closed = ::close(sink_.release());
            std::lock_guard lock(mutex_);
            if (!appended || closed != 0) {
                failed_ = true;
            } else {
                ++next_;
            }
            done_ = true;
        } else {
            std::lock_guard lock(mutex_);
            ++next_;
        }
        changed_.notify_all();
        if (!appended || next_ == ready_.size()) return;
    }
    sink_ = FileDescriptor();
}

bool OrderedTrackJoin::finish(std::stop_token token) {
    {
        std::unique_lock lock(mutex_);
        // Pieces that never came would be waited for forever. The thread may
        // still be writing then; the destructor waits for it.
        if (std::find(announced_.begin(), announced_.end(), false) != announced_.end()) {
            failed_ = true;
            changed_.notify_all();
            return false;
        }
        // Woken by the thread; the time-out only lets a stop request in.
        while (!done_ && !token.stop_requested()) {
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    throwIfCancelled(token);
    // Done: the thread has appended its last piece or given up.
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    return !failed_ && next_ == ready_.size();
}

bool OrderedTrackJoin::readerLeft() {
    std::lock_guard lock(mutex_);
    return readerLeft_;
}

}  // namespace tavro
