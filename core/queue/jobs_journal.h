#pragma once
// The journal of the job file: "jobs.journal" beside "jobs.json". The job
// file holds the rows as they stood when it was last written whole; the
// journal holds every change since, so a change costs one short append
// instead of a rewrite of the whole library. Now and then the job file is
// written whole again (see jobs_store.h) and the journal starts over.
//
// One record a line: eight lower-case hexadecimal digits of the CRC-32 of
// the JSON text, a space, the JSON text, a line feed. A last line without
// its line feed that does not check out, and holds only bytes a line of
// ours holds, was being written when the process or the machine stopped: it
// is torn, and ignored. One that checks out (with its line feed gone, or
// turned into another byte) is a whole change that only lost its end: it
// is read, and the store ends it again before the next append. Any other
// line that does not check out is damage (a flipped bit, a stray write, a
// tail zeroed in place, which may have taken whole changes with it): every
// change after it depends on the one that was lost, so the store sets the
// journal aside instead.
//
//   {"journal":1,"base":"<SHA-256 hex>"}        the first line: the digest
//       of the job file the changes apply to (empty: there was none)
//   {"rows":[[0,812],{...row...},[813,40]]}    the rows after a change, in
//       order: runs [start, count] of the rows before it, and rows in the
//       job file's own form (redacted, with their failed outputs)
//   {"compacted":"<SHA-256 hex>","through":N}   a job file with that digest
//       was being written with the rows as they stood after the first N
//       bytes of this journal; the changes after N apply to it too
//
// The job file stays exactly what it always was, so a reader that knows
// nothing of the journal reads the library as it stood at its last
// rewrite.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/queue/job_row_list.h"
#include "core/queue/row_list_change.h"

namespace tavro {

namespace JobsJournalFormat {
inline constexpr int version = 1;
// A line longer than this is not one of ours (a row is bounded far below).
inline constexpr std::size_t maxLineBytes = 64 * 1024 * 1024;
}  // namespace JobsJournalFormat

std::filesystem::path journalFilePath(const std::filesystem::path& jobsFile);

std::string journalHeaderLine(std::string_view baseDigest);
std::string journalChangeLine(const RowListChange& change);
std::string journalCompactionLine(std::string_view digest, std::uint64_t through);

// A journal as read: every line that checks out, also those after damage
// (a compaction's marker there may still say which changes a job file
// holds), and where the damage and the torn tail are.
struct JobsJournalContents {
    // Absent when the first line is not a journal header of ours.
    std::optional<std::string> baseDigest;
    struct Line {
        std::uint64_t begin = 0;
        // The byte after its line feed; for an unterminated last line, the
        // byte after its text, where its line feed belongs.
        std::uint64_t end = 0;
        enum class Kind { change, compaction } kind = Kind::change;
        std::string json;  // the change's text
        std::string digest;  // of a compaction
        std::uint64_t through = 0;
    };
    std::vector<Line> lines;
    // Where the first whole line that does not check out begins, or a last
    // line that holds a byte no line of ours holds.
    std::optional<std::uint64_t> damagedAt;
    // The end of the last line that checks out; without damage, a journal
    // continues from here.
    std::uint64_t validBytes = 0;
    // The last line has no line feed and does not check out: it was cut
    // short and is ignored.
    bool torn = false;
    // The last line checks out but its line feed is lost, or is another
    // byte: it is read (it may be the header), validBytes ends at its text,
    // and the journal continues once a line feed is written there.
    bool unterminated = false;
};

JobsJournalContents readJobsJournal(std::string_view bytes);

// The rows after one change line; throws JobsFileDecodeError when the line
// does not fit `rows` or holds a row that does not decode.
JobRowList applyJournalChange(const JobRowList& rows, std::string_view json);

}  // namespace tavro
