#pragma once
// Joins the pieces of one track by bytes while the track is still being
// fetched: pieces may arrive in any order, and each is appended to the sink
// (the writing end of a pipe the media tool reads from, or a file) as soon as
// every piece before it is in, on a thread of its own, so the join is done
// when the last piece lands instead of starting then. The pieces stay where
// they are: a later run may take them over, and a join that gives up leaves
// them for the media tool's own join.
//
// A join gives up at the first piece it cannot take: one that cannot be read
// or written, one its reader refuses, and in a transport stream track one
// whose clock does not run on from the piece before (TransportStreamTimeline);
// the sink then ends early, and the caller must not use what it received.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/media/transport_stream_timeline.h"
#include "core/platform/file_descriptor.h"

namespace tavro {

class OrderedTrackJoin {
public:
    // A piece's bytes as the join appends them, when they are not the file's
    // own (a decrypted piece): a view the reader keeps valid until its next
    // call. None: the file as it is. Called on the join's thread; an
    // exception makes the join give up.
    using PieceReader = std::function<std::optional<std::span<const std::uint8_t>>(std::size_t index,
                                                                                  const std::filesystem::path& file)>;

    struct Options {
        // Transport stream pieces, each of which must run on from the one
        // before; otherwise (fragmented MP4 after its initialization section)
        // the bytes are taken as they are.
        bool transportStream = true;
        PieceReader reader;
    };

    // `pieces` pieces are expected, numbered 0 to pieces - 1 in play order.
    // The join owns `sink` and closes it once the last piece is in or it gave
    // up, so a reader of a pipe sees its end then.
    OrderedTrackJoin(std::size_t pieces, FileDescriptor sink, Options options);
    // Stops the thread. A thread blocked writing into a pipe is released by
    // the pipe's reader going away, which the owner of the reader sees to
    // first.
    ~OrderedTrackJoin();
    OrderedTrackJoin(const OrderedTrackJoin&) = delete;
    OrderedTrackJoin& operator=(const OrderedTrackJoin&) = delete;

    // The piece numbered `index` is complete in `file`. Any thread; a
    // number out of range or given twice is ignored.
    void pieceReady(std::size_t index, std::filesystem::path file);

    // Waits until every piece is appended or the join gave up, and tells
    // whether every piece went in. Without every piece announced it gives up
    // at once. Throws CancellationError when `token` is stopped while it
    // waits.
    bool finish(std::stop_token token);
    // True when the join gave up because the pipe's reader had gone (the
    // media tool ended before the track did, as "-shortest" lets it).
    bool readerLeft();

private:
    void work();
    bool append(std::size_t index, const std::filesystem::path& file);

    FileDescriptor sink_;     // the thread's own
    Options options_;
    // Under mutex_: each piece's file until the thread takes it, and which
    // pieces were announced at all.
    std::vector<std::optional<std::filesystem::path>> ready_;
    std::vector<bool> announced_;
    TransportStreamTimeline::RunningCheck check_;
    std::size_t next_ = 0;       // the thread's own
    bool failed_ = false;        // under mutex_
    bool done_ = false;          // under mutex_: every piece appended, or failed
    bool stopping_ = false;      // under mutex_
    bool readerLeft_ = false;    // under mutex_
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
};

}  // namespace tavro
