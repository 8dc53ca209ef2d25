#pragma once
// One row of the job queue as the queue keeps it: packed, immutable once
// made, and shared by the queue and every picture of the rows it hands out
// (lists, snapshots, the job file's saves). A change of a row makes a new
// JobRow; whoever still holds the old one keeps reading it unchanged.
//
// Each row carries its desktop revision (see job_rows.h) and a version that
// no other row shares, so work derived from a row (its client form, its
// bytes in the job file) can be told apart from work on a changed row.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/job_summary.h"
#include "core/model/packed_job_summary.h"

namespace tavro {

class JobRow {
public:
    JobRow(const JobSummary& row, std::string revision);
    JobRow(PackedJobSummary packed, std::string revision);

    JobRow(const JobRow&) = delete;
    JobRow& operator=(const JobRow&) = delete;

    // The row as stored, credentials included.
    JobSummary summary() const { return packed_.unpack(); }
    const PackedJobSummary& packed() const { return packed_; }

    std::string_view jobId() const { return packed_.jobId(); }
    JobSummary::State state() const { return packed_.state(); }

    // Empty for a row not yet adopted by the queue's rows.
    const std::string& revision() const { return revision_; }
    // Unique among all rows made by this process.
    std::uint64_t version() const { return version_; }

    // The row as clients see it before the workspace and the start warnings
    // are applied: redacted (JobSummary::redacted) and carrying its desktop
    // revision. Worked out on the first call and kept; safe from any thread.
    JobSummary clientSummary() const;
    // Works out what clientSummary() keeps, without the copy it hands out:
    // for warming many rows on other threads ahead of the reads.
    void prepareClientSummary() const;

    // The bytes this row holds, for memory accounting.
    std::size_t byteCount() const;

private:
    PackedJobSummary packed_;
    std::string revision_;
    std::uint64_t version_;
    mutable std::once_flag clientOnce_;
    // Absent once worked out: the stored row redacts to itself.
    mutable std::optional<PackedJobSummary> client_;
};

using JobRowPtr = std::shared_ptr<const JobRow>;

// A new row, not yet adopted (no revision).
JobRowPtr makeJobRow(const JobSummary& row);

}  // namespace tavro
