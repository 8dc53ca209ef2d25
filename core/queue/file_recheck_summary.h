#pragma once
// The counts of one recheck of saved files and the sentence the user reads
// after it. Files are never removed by a recheck; the sentence says so.

#include <cstdint>
#include <string>

namespace tavro {

struct FileRecheckSummary {
    // Files whose check ended with the verdict of that name.
    std::int64_t verified = 0;
    std::int64_t saved = 0;
    std::int64_t inconclusive = 0;
    std::int64_t invalid = 0;
    // Items skipped because the library changed during the recheck or their
    // check no longer counted, and checks that ended without a verdict.
    std::int64_t stale = 0;
    // Files the same recheck took into the library from the output folder.
    std::int64_t imported = 0;

    bool operator==(const FileRecheckSummary&) const = default;

    // Files that reached a verdict (stale and imported items are not counted).
    std::int64_t checked() const { return verified + saved + inconclusive + invalid; }
    // "Checked 3: 1 verified media, ... Files were kept." The wording does
    // not change with the counts.
    std::string feedback() const;

    // Field by field: the summary of a recheck plus that of its import pass.
    FileRecheckSummary& operator+=(const FileRecheckSummary& other);
    friend FileRecheckSummary operator+(FileRecheckSummary left, const FileRecheckSummary& right) {
        return left += right;
    }
};

}  // namespace tavro
