#pragma once
// Where the queue's files lie and how they are read back. The job file
// ("jobs.json") has two side files named from it by replacing its extension:
// "jobs.archive.json" (earlier downloads) and "jobs.workspace.json" (named
// queues and categories).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavro {

std::filesystem::path archiveFilePath(const std::filesystem::path& jobsFile);
std::filesystem::path workspaceFilePath(const std::filesystem::path& jobsFile);

// A state file that exists but cannot be read.
class QueueFileReadError : public std::runtime_error {
public:
    QueueFileReadError(const std::filesystem::path& path, int posixCode);
    int posixCode() const { return posixCode_; }

private:
    int posixCode_;
};

// The whole file, or absent when it does not exist. With `maxBytes`, reads
// at most one byte more than that, so a caller can tell an oversized file
// without holding all of it. Throws QueueFileReadError for any other failure
// (a folder in its place included).
std::optional<std::string> readQueueFile(const std::filesystem::path& path,
                                         std::optional<std::size_t> maxBytes = std::nullopt);

}  // namespace tavro
