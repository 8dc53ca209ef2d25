#pragma once
// Helpers for the media tool's tests: reading results back with the real
// ffprobe, fake ffmpeg programs that record their arguments, and listing a
// folder to prove nothing was left behind.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavro::testkit {

struct ProbedStreams {
    std::vector<std::string> codecTypes;  // in stream order, e.g. {"video", "audio"}
    std::vector<std::string> codecNames;
    std::string formatName;
    double durationSeconds = 0;
    int chapterCount = 0;
};

// Runs the real ffprobe on `path`; absent when it fails.
std::optional<ProbedStreams> probeWithFfprobe(const std::filesystem::path& path);

// The names in a folder (not recursive).
std::set<std::string> folderEntries(const std::filesystem::path& folder);

// A fake ffmpeg that appends its arguments, one per line, with a line "--"
// after each run, to `log`, then runs `body` (a shell fragment; "$last" is
// its last argument, the output path).
std::filesystem::path writeFakeFfmpeg(const std::filesystem::path& path, const std::filesystem::path& log,
                                      const std::string& body);

// The argument lists of each run of a fake ffmpeg.
std::vector<std::vector<std::string>> readFakeRuns(const std::filesystem::path& log);

}  // namespace tavro::testkit
