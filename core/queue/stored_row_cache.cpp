/*
 * Keeps derived forms of rows in a map keyed by row version, filling each form on first request. A
 * row whose version changed finds no entry and is worked out again, so nothing has to be
 * invalidated by hand; outdated entries go in an occasional sweep. encodeJobsFile joins the kept
 * bytes into one JSON array.
 */
#include "core/queue/stored_row_cache.h"

#include <unordered_set>

#include "core/queue/jobs_file.h"

namespace tavro {

StoredRowCache::Entry& StoredRowCache::entry(const JobRows& rows, std::size_t index) {
    // Entries of rows that changed since are dropped once they outnumber the
    // rows, so the cache stays within a small multiple of the list.
    if (entries_.size() > 2 * rows.size() + 64) {
        std::unordered_set<std::uint64_t> live;
        live.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) live.insert(rows.version(i));
        std::erase_if(entries_, [&](const auto& kept) { return !live.contains(kept.first); });
    }
    // Creates an empty entry for a version not seen before. References stay valid as the map
    // grows, but a later sweep may erase the entry behind one.
    return entries_[rows.version(index)];
}

const JobSummary& StoredRowCache::redacted(const JobRows& rows, std::size_t index) {
    Entry& kept = entry(rows, index);
    if (!kept.redacted) kept.redacted = rows.items()[index].redacted();
    return *kept.redacted;
}

const std::string& StoredRowCache::stored(const JobRows& rows, std::size_t index) {
    Entry& kept = entry(rows, index);
    if (!kept.stored) kept.stored = encodeStoredRow(rows.items()[index]);
    return *kept.stored;
}

std::string StoredRowCache::encodeJobsFile(const JobRows& current, const std::vector<JobSummary>& list) {
    std::string bytes = "[";
    bytes.reserve(list.size() * 1024 + 2);
    // When the list is the current rows' own vector, positions match and the lookup and row
    // comparison can be skipped.
    const bool same = &list == &current.items();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) bytes += ',';
        const JobSummary& row = list[i];
        std::optional<std::size_t> index;
        if (same) {
            index = i;
        } else if (const auto found = current.indexOf(row.jobId); found && current.items()[*found] == row) {
            index = found;
        }
        if (index) {
            bytes += stored(current, *index);
        } else {
            // Not kept: entries belong to versions of current rows, and this row equals none under
            // its id.
            bytes += encodeStoredRow(row);
        }
    }
    bytes += ']';
    return bytes;
}

}  // namespace tavro
