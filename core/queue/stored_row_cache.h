#pragma once
// The redacted copy and the job-file bytes of each row, kept until the row
// changes. Redaction and encoding cost far more than copying, and between
// two saves or two snapshots almost every row stays as it was: a structural
// change at thousands of rows then costs little more than writing the file.
// Used under the queue's lock only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model/job_summary.h"
#include "core/queue/job_rows.h"

namespace tavro {

class StoredRowCache {
public:
    // JobSummary::redacted() of the row at `index`.
    const JobSummary& redacted(const JobRows& rows, std::size_t index);
    // The row's bytes in the job file (encodeStoredRow).
    const std::string& stored(const JobRows& rows, std::size_t index);

    // The job file for `list`: rows equal to the current row of their id
    // take its kept bytes, others are encoded afresh. The result equals
    // encodeJobsFile(list).
    std::string encodeJobsFile(const JobRows& current, const std::vector<JobSummary>& list);

private:
    struct Entry {
        std::optional<JobSummary> redacted;
        std::optional<std::string> stored;
    };
    Entry& entry(const JobRows& rows, std::size_t index);

    std::unordered_map<std::uint64_t, Entry> entries_;
};

}  // namespace tavro
