/*
 * Turns job rows into one JSON array and back, and writes the bytes as a private snapshot. Saving
 * runs from encodeStoredRow() through encodeJobsFile() to writeJobsBytes(), where a snapshot error
 * becomes a JobsFileSaveError; reading reports its failures as JobsFileDecodeError.
 */
#include "core/queue/jobs_file.h"

#include <cmath>

#include "core/util/json_fields.h"

namespace tavro {

JobsFileSaveError::JobsFileSaveError(Case kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
    switch (kind) {
        case Case::libraryUnreadable: message_ = QueueMessages::libraryUnreadable; break;
        case Case::noJobsFile: message_ = QueueMessages::notSavedToFile; break;
        case Case::write: message_ = QueueMessages::librarySaveFailed; break;
    }
    // Has to follow the switch, because it falls back on the message chosen there.
    if (detail_.empty()) detail_ = message_;
}

std::string JobsFileSaveError::code() const {
    switch (kind_) {
        case Case::libraryUnreadable: return "libraryUnreadable";
        case Case::noJobsFile: return "noJobsFile";
        case Case::write: return "write";
    }
    return "write";
}

std::string encodeStoredRow(const JobSummary& row) {
    JobSummary stored = row.redacted();
    // Taken from the row itself, so the stored form has them whatever redacted() leaves.
    stored.failedOutputs = row.failedOutputs;
    stored.desktopRevision.reset();
    // JSON has no number for infinity or NaN, so such a duration is stored as if unset.
    if (stored.durationSeconds && !std::isfinite(*stored.durationSeconds)) stored.durationSeconds.reset();
    // Invalid UTF-8 is replaced rather than thrown on, so one malformed title cannot stop the
    // whole save.
    return Json(stored).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodeJobsFile(const std::vector<JobSummary>& rows) {
    // Row by row into one buffer: a document tree of thousands of rows would
    // cost more in allocations than the encoding itself.
    std::string bytes = "[";
    bytes.reserve(rows.size() * 1024 + 2);
    for (const auto& row : rows) {
        // Only the opening bracket is there before the first row, so that row gets no comma; no
        // rows give "[]".
        if (bytes.size() > 1) bytes += ',';
        bytes += encodeStoredRow(row);
    }
    bytes += ']';
    return bytes;
}

std::vector<JobSummary> decodeJobsFile(std::string_view bytes) {
    try {
        const Json document = parseJson(bytes);
        if (!document.is_array()) throw JobsFileDecodeError("the job file is not a JSON array");
        std::vector<JobSummary> rows;
        rows.reserve(document.size());
        // One element that does not convert fails the whole file: no partial list is returned.
        for (const auto& element : document) rows.push_back(element.get<JobSummary>());
        return rows;
    } catch (const JobsFileDecodeError&) {
        // Passed on unchanged, so the handler below does not wrap it again.
        throw;
    } catch (const std::exception& error) {
        throw JobsFileDecodeError(error.what());
    }
}

void writeQueueSnapshot(std::string_view bytes, const std::filesystem::path& path,
                        const PrivateFileSystem& fileSystem) {
    // A folder that could not be synchronised after the rename still holds
    // the new file, so that outcome counts as written for the queue.
    writePrivateSnapshot(bytes, path, fileSystem);
}

void writeJobsBytes(std::string_view bytes, const std::filesystem::path& path, const PrivateFileSystem& fileSystem) {
    try {
        writeQueueSnapshot(bytes, path, fileSystem);
    } catch (const PrivateSnapshotError& error) {
        throw JobsFileSaveError(JobsFileSaveError::Case::write, error.userMessage());
    }
}

void writeJobsFile(const std::vector<JobSummary>& rows, const std::filesystem::path& path,
                   const PrivateFileSystem& fileSystem) {
    // The rows are fully encoded before the write begins, so an encoding failure leaves the file
    // untouched.
    writeJobsBytes(encodeJobsFile(rows), path, fileSystem);
}

}  // namespace tavro
