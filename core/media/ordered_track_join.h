#pragma once
// Joins the transport stream pieces of one track by bytes while the track is
// still being fetched: pieces may arrive in any order, and each is appended
// as soon as every piece before it is in, on a thread of its own, so the
// join is done when the last piece lands instead of starting then. The
// pieces stay where they are (a later run may take them over); the joined
// file counts only when every piece went in and the stream's clock ran on
// from piece to piece (TransportStreamTimeline). Otherwise the caller joins
// the pieces the ordinary way.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/media/transport_stream_timeline.h"

namespace tavro {

class OrderedTrackJoin {
public:
    // `pieces` pieces are expected, numbered 0 to pieces - 1 in play order;
    // `destination` is created (or emptied) when the first one is appended.
    OrderedTrackJoin(std::size_t pieces, std::filesystem::path destination);
    // Stops the thread and removes the joined file unless finish() gave it out.
    ~OrderedTrackJoin();
    OrderedTrackJoin(const OrderedTrackJoin&) = delete;
    OrderedTrackJoin& operator=(const OrderedTrackJoin&) = delete;

    // The piece numbered `index` is complete in `file`. Any thread; a
    // number out of range or given twice is ignored.
    void pieceReady(std::size_t index, std::filesystem::path file);

    // Waits until every piece is appended or the join gave up, and returns
    // the joined file when it holds every piece and runs on. Without every
    // piece announced it gives up at once. Throws CancellationError when
    // `token` is stopped while it waits.
    std::optional<std::filesystem::path> finish(std::stop_token token);

private:
    void work();
    bool appendNext(const std::filesystem::path& file);

    std::filesystem::path destination_;
    // Under mutex_: each piece's file until the thread takes it, and which
    // pieces were announced at all.
    std::vector<std::optional<std::filesystem::path>> ready_;
    std::vector<bool> announced_;
    TransportStreamTimeline::RunningCheck check_;
    int out_ = -1;
    std::size_t next_ = 0;       // the thread's own
    bool failed_ = false;        // under mutex_
    bool done_ = false;          // under mutex_: every piece appended, or failed
    bool stopping_ = false;      // under mutex_
    bool handedOut_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
};

}  // namespace tavro
