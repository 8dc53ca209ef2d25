#pragma once
// The join of a segmented download in the same pass as its fetch: each
// track's pieces (its initialization section first) are decrypted where they
// need it and written in play order into a pipe that one ffmpeg run remuxes
// while later pieces are still being fetched. Two fragmented MP4 tracks are
// joined by bytes into files instead and remuxed once when the last piece is
// in: ffmpeg reads a second fragmented input from a pipe several times slower
// than from a file. When a track cannot be joined
// by bytes (a transport stream whose clock does not run on, a piece that is
// not transport stream in a track without an initialization section) or
// ffmpeg fails, the attempt yields nothing and the caller joins the pieces,
// which stay where they are, the ordinary way.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/segment_decryption.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/media/ordered_track_join.h"
#include "core/media/streaming_mux.h"
#include "core/model/segment_plan.h"
#include "core/platform/file_descriptor.h"

namespace tavro {

class StreamedJoin {
public:
    // Starts the join of the plan's video and audio tracks (joined files, if
    // any, in `workingDirectory`); none when the plan has neither, or an
    // initialization section that belongs to neither. `remuxer` and `keys`
    // must outlive the join. Throws std::system_error when a pipe, file or
    // thread cannot be had.
    static std::unique_ptr<StreamedJoin> start(const FFmpegRemuxer& remuxer, const SegmentPlan& plan,
                                               const PlanKeys& keys, const std::filesystem::path& outputDirectory,
                                               const std::filesystem::path& workingDirectory, std::stop_token token);
    // Stops ffmpeg first, then the track joins (a join blocked on a full pipe
    // is released by ffmpeg going away).
    ~StreamedJoin();
    StreamedJoin(const StreamedJoin&) = delete;
    StreamedJoin& operator=(const StreamedJoin&) = delete;

    // The piece at `index` of SegmentPlan::allMedia is complete in `file`.
    void pieceReady(std::size_t index, const std::filesystem::path& file);
    // The piece is the `size` bytes at `offset` of `file` (a track kept as
    // one file), which stay there until the join is finished or gone.
    void pieceReady(std::size_t index, const std::filesystem::path& file, std::int64_t offset, std::int64_t size);

    // Once every piece was announced: the published "<baseName>.mp4" (or,
    // for joined files ffmpeg cannot put in MP4, ".mkv"), or none when the
    // pieces must be joined the ordinary way (ffmpeg's output is then gone).
    // Throws CancellationError, the publication's errors and, for joined
    // files, ffmpeg's.
    std::optional<std::filesystem::path> finish(const std::string& baseName, std::stop_token token);

private:
    struct Track {
        std::vector<std::size_t> pieces;  // allMedia indexes, in play order
        std::unique_ptr<SegmentDecryptor> decryptor;
        std::filesystem::path file;  // the joined file, when joined to disk
        // The join thread's own: the file pieces given by place are read
        // from, kept open, and the buffer they are read into.
        std::filesystem::path sourcePath;
        FileDescriptor source;
        std::unique_ptr<std::uint8_t[]> buffer;
        std::size_t capacity = 0;
        // Last, so its thread has stopped before anything it uses goes.
        std::unique_ptr<OrderedTrackJoin> join;
    };
    struct Place {
        std::int64_t offset = -1;  // -1: the piece is its whole file
        std::int64_t size = 0;
    };

    void removeJoinedFiles();
    // The bytes the join appends for the piece at `position` of track `t`
    // (see OrderedTrackJoin::PieceReader).
    std::optional<std::span<const std::uint8_t>> readPiece(std::size_t t, std::size_t position,
                                                           const std::filesystem::path& file);

    StreamedJoin() = default;

    const FFmpegRemuxer* remuxer_ = nullptr;
    std::filesystem::path outputDirectory_;
    PlannedSegmentRefs all_;
    std::vector<std::pair<std::size_t, std::size_t>> places_;  // allMedia index -> track, position
    // allMedia index -> where in its file, written before the piece is
    // announced to its track's join.
    std::vector<Place> ranges_;
    // Declared before the mux, so destroyed after it.
    std::vector<Track> tracks_;
    std::unique_ptr<StreamingMux> mux_;  // none when the tracks are joined to disk
};

}  // namespace tavro
