#pragma once
// Packs the diagnostics log into one zip archive for the user to send:
// "meta.txt" (the application's version and the system's, one per line) and
// "VERSION" (the version alone) are written into the log folder, then
// "tavro-logs.zip" is built beside them from the day files in ascending name
// order followed by those two notes, each stored under its bare name.
//
// Only the log's own day files ("tavro-yyyy-MM-dd.jsonl") go in, read
// through descriptors that never follow a link and only when they are
// regular files: whatever else lies in the folder (a link named like a day
// file, a stray .jsonl, an earlier archive) stays out. A day file that
// cannot be read is left out and named in the result, so the caller can say
// so; the rest of the export goes on.
//
// The archive is written in a private temporary folder (mode 0700) inside
// the log folder and renamed over the previous one only once it is complete,
// so a failed export leaves the previous archive as it was. Blocking: runs
// on a worker thread.

#include <exception>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/private_snapshot_writer.h"

namespace tavro {

namespace LogExportNames {
inline constexpr std::string_view archive = "tavro-logs.zip";
inline constexpr std::string_view meta = "meta.txt";
inline constexpr std::string_view version = "VERSION";
}  // namespace LogExportNames

class LogExportError : public std::exception {
public:
    enum class Case {
        // "meta.txt" or "VERSION" could not be written; the previous archive
        // was not touched.
        notes,
        // The archive could not be built or put in place; the previous one
        // stays.
        archive,
    };

    LogExportError(Case kind, std::string detail);

    Case kind() const { return kind_; }
    std::string code() const;
    const std::string& userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case kind_;
    std::string message_;
};

struct LogExportResult {
    std::filesystem::path archive;
    // The day files in the archive, in its order.
    std::vector<std::string> included;
    // Day files that could not be read (or not in full) and are missing
    // from the archive, or cut short in it.
    std::vector<std::string> unreadable;
};

class LogExport {
public:
    LogExport() = delete;

    // The export of the log folder `logs` (created when missing). Throws
    // LogExportError, and CancellationError when `stop` is requested (no new
    // archive is put in place then). `fileSystem` makes the notes' and the
    // archive's file calls, so a test can fail any of them.
    static LogExportResult run(const std::filesystem::path& logs, std::string_view version,
                               std::string_view systemVersion, std::stop_token stop = {},
                               const PrivateFileSystem& fileSystem = posixPrivateFileSystem());
};

}  // namespace tavro
