// The journal beside "jobs.json" is read back at every start, where a crash
// can leave a torn line or a whole one without its line feed, and anything
// else can leave anything: any bytes read to the lines that check out, in
// order and within the bytes, with damage found before the torn tail and a
// zeroed tail taken for damage, never for a torn line; each
// change either replays onto the rows or is refused with
// JobsFileDecodeError. A change between two lists replays to the list it
// was taken from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/queue/jobs_file.h"
#include "core/queue/jobs_journal.h"
#include "core/queue/row_list_change.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<JobSummary> seed(3);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i].jobId = "row-" + std::to_string(i);
    const JobRowList base(seed);

    const JobsJournalContents contents = readJobsJournal(bytes);
    if (contents.validBytes > bytes.size()) std::abort();
    if ((contents.torn || contents.unterminated) && bytes.back() == '\n') std::abort();
    if (contents.torn && contents.unterminated) std::abort();
    if (contents.damagedAt && *contents.damagedAt >= bytes.size()) std::abort();
    // A torn tail is the beginning of a line; zeros are storage's, not ours.
    if (contents.torn && !contents.damagedAt && bytes.find('\0', contents.validBytes) != std::string_view::npos)
        std::abort();
    JobRowList rows = base;
    std::uint64_t previousEnd = 0;
    for (const auto& line : contents.lines) {
        if (line.begin < previousEnd || line.end <= line.begin || line.end > contents.validBytes) std::abort();
        const bool unterminated = contents.unterminated && &line == &contents.lines.back();
        if (unterminated ? line.end != contents.validBytes || line.end + 1 < bytes.size()
                         : bytes[line.end - 1] != '\n')
            std::abort();
        previousEnd = line.end;
        if (contents.damagedAt && line.begin > *contents.damagedAt) break;
        if (line.kind != JobsJournalContents::Line::Kind::change) continue;
        try {
            rows = applyJournalChange(rows, line.json);
        } catch (const JobsFileDecodeError&) {
            break;
        }
    }
    // Whatever the rows became, the change back to the base replays to it.
    const std::string back = journalHeaderLine("") + journalChangeLine(RowListChange::between(rows, base));
    const JobsJournalContents reread = readJobsJournal(back);
    if (reread.lines.size() != 1 || reread.torn || reread.damagedAt) std::abort();
    if (applyJournalChange(rows, reread.lines[0].json).summaries() != base.summaries()) std::abort();
    return 0;
}
