#pragma once
// The job file "jobs.json": one JSON array of job rows in queue order. Each
// row is stored as its redacted copy (no credentials, no secret query
// values) that keeps the files a failed attempt left, so they can still be
// cleaned up after a restart. It is written only through the private
// snapshot writer: owner-only, synchronised, renamed into place.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/job_summary.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/queue_messages.h"

namespace tavro {

// A save of the job file that did not happen.
class JobsFileSaveError : public std::exception {
public:
    enum class Case {
        libraryUnreadable,  // the file could not be read at start-up and is never overwritten
        noJobsFile,         // the queue is kept in memory only
        write,              // the private snapshot writer failed
    };

    JobsFileSaveError(Case kind, std::string detail = {});

    Case kind() const { return kind_; }
    // The case name, e.g. "write".
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    // What failed, for the diagnostics log: the writer's sentence for `write`.
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
    std::string detail_;
};

// A job file that exists but is not a JSON array of rows.
class JobsFileDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of one row in the file: its redacted copy with its failed
// outputs. A duration that is not a finite number is left out and text that
// is not UTF-8 is replaced, rather than costing the whole save.
std::string encodeStoredRow(const JobSummary& row);
// The bytes of the file for `rows`: a JSON array of encodeStoredRow.
std::string encodeJobsFile(const std::vector<JobSummary>& rows);

// Rows as stored; throws JobsFileDecodeError.
std::vector<JobSummary> decodeJobsFile(std::string_view bytes);

// Writes the file's bytes to `path`. A write whose folder could not be
// synchronised after the rename counts as written. Throws JobsFileSaveError
// of case `write`.
void writeJobsBytes(std::string_view bytes, const std::filesystem::path& path, const PrivateFileSystem& fileSystem);
// encodeJobsFile, then writeJobsBytes.
void writeJobsFile(const std::vector<JobSummary>& rows, const std::filesystem::path& path,
                   const PrivateFileSystem& fileSystem);

// Writes bytes through the private snapshot writer with the same rule: the
// file is in place once the rename succeeded. Throws PrivateSnapshotError.
void writeQueueSnapshot(std::string_view bytes, const std::filesystem::path& path,
                        const PrivateFileSystem& fileSystem);

}  // namespace tavro
