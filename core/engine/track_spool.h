#pragma once
// One track of a segmented download kept as a single file: its pieces
// (initialization section first) back to back in play order, each appended
// once every piece before it is in. A track of a thousand pieces then costs
// one file instead of a thousand to create, rename and remove, and the file
// is already the track joined by bytes.
//
// The spool lives in a folder of its own with its own piece journal
// (SegmentJournal), which records each piece after its bytes are in the
// file and in the same order. A rerun after a crash, a kill or a cancel
// takes over the longest run of pieces from the start whose records add up
// within the file, cuts off whatever follows, and keeps records of those
// pieces only: a record can never describe bytes the file does not hold at
// that place.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/engine/segment_journal.h"
#include "core/model/planned_segment.h"
#include "core/platform/file_descriptor.h"

namespace tavro {

namespace TrackSpoolLimits {
// The spool's file inside its folder (the folder is named by the caller),
// followed by the extension of the track's first piece, so that a tool
// reading it sees what it holds.
inline constexpr const char* fileStem = "track";
}  // namespace TrackSpoolLimits

class TrackSpool {
public:
    // Where one piece's bytes are in the file.
    struct Extent {
        std::int64_t offset = 0;
        std::int64_t size = 0;
    };

    // Opens (creating) `folder` and its file for `pieces`, the track in play
    // order, and takes over what an earlier run left (see above). `pieces`
    // must outlive the spool. Throws std::system_error and
    // std::filesystem::filesystem_error when the folder or file cannot be
    // had or cut back.
    TrackSpool(std::filesystem::path folder, PlannedSegmentRefs pieces);

    TrackSpool(const TrackSpool&) = delete;
    TrackSpool& operator=(const TrackSpool&) = delete;

    // Pieces in the file, from the first on: taken over, then appended.
    std::size_t held() const { return extents_.size(); }
    std::size_t size() const { return pieces_.size(); }
    const Extent& extent(std::size_t position) const { return extents_.at(position); }
    const std::filesystem::path& file() const { return file_; }

    // Appends the piece at position held() and records it. Throws
    // std::logic_error for another position and std::system_error when the
    // file cannot take the bytes (the record is then not written, so a rerun
    // fetches the piece again).
    void append(std::span<const char> bytes);

    // Writes the piece at `position` (held) into a file of its own at
    // `path`, replacing one there. Throws std::system_error.
    void copyOut(std::size_t position, const std::filesystem::path& path) const;

private:
    std::filesystem::path file_;
    PlannedSegmentRefs pieces_;
    std::vector<Extent> extents_;
    std::int64_t end_ = 0;
    FileDescriptor out_;
    std::unique_ptr<SegmentJournal> journal_;
};

}  // namespace tavro
