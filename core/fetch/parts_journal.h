#pragma once
// The record beside a parallel download's parts file that lets a later run
// continue every part where it stopped, after a quit or a crash alike. Its
// first line is the resume checkpoint of the resource (source digest,
// strong tag, total) with the number of parts it was split into; each later
// line says how many bytes of one part are in the parts file, counted from
// the part's start. A part's bytes are written before the line that counts
// them, so a line never claims bytes the file lacks; lines only ever grow a
// part's count, a line without its line break (torn by a crash) is skipped,
// and the largest count of a part wins.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fetch/resume_checkpoint.h"
#include "core/platform/file_descriptor.h"

namespace tavro {

namespace PartsJournalLimits {
inline constexpr std::string_view extension = "parts.resume";
// A line a mebibyte of one part is about 12 bytes, so this holds the
// records of files far larger than any we fetch; a larger file is not ours.
inline constexpr std::int64_t maximumFileBytes = 16 * 1024 * 1024;
// A part records its count whenever it grew by this much since its last
// line, and once more, exactly, when its transfer ends; a crash loses at
// most this much of each part.
inline constexpr std::int64_t recordStepBytes = 1024 * 1024;
inline constexpr std::int64_t maximumParts = 8;
}  // namespace PartsJournalLimits

struct PartsJournalHeader {
    ResumeCheckpoint resource;
    std::int64_t parts = 0;  // 1 to maximumParts, at most the total

    bool operator==(const PartsJournalHeader&) const = default;
};

// What a journal holds: its header, and each part's largest count on record
// (0 for a part without a line).
struct PartsJournalState {
    PartsJournalHeader header;
    std::vector<std::int64_t> partBytes;

    bool operator==(const PartsJournalState&) const = default;
};

class PartsJournal {
public:
    // The destination path with ".parts.resume" appended.
    static std::filesystem::path pathFor(const std::filesystem::path& dest);

    // Absent when the file is missing, unreadable, too large, or its first
    // line is not a header that reads: a fresh start is always safe.
    static std::optional<PartsJournalState> read(const std::filesystem::path& file);
    // The same reading of a journal's text.
    static std::optional<PartsJournalState> decode(std::string_view text);

    // Replaces whatever is at `file` by a journal holding only `header`, and
    // opens it for records. Throws std::system_error.
    static PartsJournal create(const std::filesystem::path& file, const PartsJournalHeader& header);
    // Opens the journal that read() found, for further records. Throws
    // std::system_error.
    static PartsJournal reopen(const std::filesystem::path& file);

    PartsJournal(PartsJournal&&) noexcept = default;
    PartsJournal& operator=(PartsJournal&&) noexcept = default;

    // Appends that `part` holds `bytes`. One write of one short line to a
    // file opened for appending, so parts on several threads may record at
    // once. A failed write is not reported: the part then continues from
    // an earlier line, which costs time, never bytes.
    void record(std::size_t part, std::int64_t bytes) const noexcept;

    // A record line as the reader takes it, without its line break: the
    // part's decimal index, one space, the decimal count; no signs, no
    // leading zeros.
    static std::optional<std::pair<std::size_t, std::int64_t>> parseLine(std::string_view line);
    static std::string encodedHeader(const PartsJournalHeader& header);

private:
    explicit PartsJournal(FileDescriptor fd) : fd_(std::move(fd)) {}

    FileDescriptor fd_;
};

}  // namespace tavro
