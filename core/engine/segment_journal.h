#pragma once
// Which planned pieces an earlier run of a download finished, so that a
// rerun (after a crash, a kill or a cancel) fetches only what is missing.
// A piece with a byte range or a stated size is recognised by its size
// alone; an HLS segment has neither, and without this record it would be
// fetched again on every run. One line is appended per finished piece; the
// last line of a piece wins, and a line that does not read is skipped, so a
// line torn by a crash costs at most that piece.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/planned_segment.h"
#include "core/platform/file_descriptor.h"

namespace tavro {

namespace SegmentJournalLimits {
// Beyond any plan the readers accept (two tracks of 100,000 pieces at about
// 80 bytes a line); a larger file is not ours and is not read.
inline constexpr std::int64_t maximumBytes = 32 * 1024 * 1024;
// Hidden, so it can never be the name of a planned piece.
inline constexpr const char* fileName = ".tavro-pieces";
}  // namespace SegmentJournalLimits

class SegmentJournal {
public:
    // Reads what runs before recorded in `folder`. A missing, unreadable or
    // oversized journal counts as empty; nothing is created yet.
    explicit SegmentJournal(std::filesystem::path folder);

    SegmentJournal(const SegmentJournal&) = delete;
    SegmentJournal& operator=(const SegmentJournal&) = delete;

    // The size the piece's file had when a run finished it.
    std::optional<std::int64_t> recordedBytes(const PlannedSegment& piece) const;

    // Appends one line for a finished piece. A failure is ignored: the piece
    // is then fetched again by the next run, nothing worse.
    void record(const PlannedSegment& piece, std::int64_t bytes);

    // The digest that names a piece: every field of it, so a piece whose
    // address, range, key or name changed is another piece.
    static std::string identity(const PlannedSegment& piece);

    // Keeps the records of `pieces` only, each with the size recorded for
    // it: the journal is written anew beside the old one and put in its
    // place. Throws std::system_error when that cannot be done; the old
    // journal then stays as it was.
    void keepOnly(const PlannedSegmentRefs& pieces);

    const std::filesystem::path& file() const { return file_; }

    // One line as the reader takes it: "<64 lower-case hexadecimal digits>
    // <decimal size of at least 1>", nothing else; none for anything else.
    static std::optional<std::pair<std::string, std::int64_t>> parseLine(std::string_view line);

private:
    std::filesystem::path file_;
    std::map<std::string, std::int64_t> recorded_;
    FileDescriptor out_;
    bool openFailed_ = false;
};

}  // namespace tavro
