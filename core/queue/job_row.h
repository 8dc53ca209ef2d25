#pragma once
// One row of the job queue as the queue keeps it: packed, immutable once
// made, and shared by the queue and every picture of the rows it hands out
// (lists, snapshots, the job file's saves). A change of a row makes a new
// JobRow; whoever still holds the old one keeps reading it unchanged.
//
// Each row carries its desktop revision (see job_rows.h) and a version that
// no other row shares, so work derived from a row (its client form, its
// bytes in the job file) can be told apart from work on a changed row.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/job_summary.h"
#include "core/model/packed_job_summary.h"

namespace tavro {

class JobRow {
public:
    // The longest revision a row keeps: a UUID's text. A library keeps tens
    // of thousands of rows, so the revision lives inside the row instead of
    // in a block of its own.
    static constexpr std::size_t maxRevisionLength = 36;

    // Throws std::length_error for a revision longer than a UUID.
    JobRow(const JobSummary& row, std::string_view revision);
    JobRow(PackedJobSummary packed, std::string_view revision);

    ~JobRow();
    JobRow(const JobRow&) = delete;
    JobRow& operator=(const JobRow&) = delete;

    // The row as stored, credentials included.
    JobSummary summary() const { return packed_.unpack(); }
    const PackedJobSummary& packed() const { return packed_; }

    std::string_view jobId() const { return packed_.jobId(); }
    JobSummary::State state() const { return packed_.state(); }

    // Empty for a row not yet adopted by the queue's rows.
    std::string_view revision() const { return std::string_view(revision_.data(), revisionLength_); }
    // Unique among all rows made by this process, and higher for a row made
    // later.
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
    std::uint64_t version_;
    // The client form: null until worked out, then `&packed_` when the
    // stored row redacts to itself, else a copy this row owns.
    const PackedJobSummary& clientForm() const;
    mutable std::atomic<const PackedJobSummary*> client_{nullptr};
    std::uint8_t revisionLength_ = 0;
    std::array<char, maxRevisionLength> revision_;
};

using JobRowPtr = std::shared_ptr<const JobRow>;

// A new row, not yet adopted (no revision).
JobRowPtr makeJobRow(const JobSummary& row);

}  // namespace tavro
