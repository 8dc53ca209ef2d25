#pragma once
// Reads the job file ("jobs.json", a JSON array of rows) as a stream: the
// file is read in blocks, cut into its rows as it comes, and the rows are
// decoded on a few threads at once and packed. No document tree of the
// whole file is built and no copy of the whole file is held, so a library
// of tens of thousands of rows loads in a fraction of a second and in
// little more memory than its packed rows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/queue/job_row_list.h"

namespace tavro {

namespace JobsFileReading {
// Bytes read at a time.
inline constexpr std::size_t blockBytes = 1024 * 1024;
// Rows handed to a decoding thread at a time.
inline constexpr std::size_t rowsPerBatch = 256;
// Decoding threads at most; a small file is decoded on the calling thread.
inline constexpr unsigned maxThreads = 4;
inline constexpr std::size_t threadedFromBytes = 1024 * 1024;
}  // namespace JobsFileReading

struct JobsFileContents {
    JobRowList rows;
    // SHA-256 of the file's bytes, lower-case hexadecimal.
    std::string digest;
    std::uint64_t bytes = 0;
};

// Absent when the file does not exist. Throws QueueFileReadError when it
// cannot be read and JobsFileDecodeError when it is not a JSON array of
// rows.
std::optional<JobsFileContents> readJobsFile(const std::filesystem::path& path);

// The same for bytes in memory (tests, fuzzing).
JobsFileContents decodeJobsFileContents(std::string_view bytes);

}  // namespace tavro
