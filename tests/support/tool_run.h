#pragma once
// Runs a program a test needs (ffmpeg, ffprobe, openssl, yt-dlp) to its end,
// directly and without a shell, and keeps what it printed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::testkit {

struct ToolResult {
    int exitStatus = -1;  // -1 when killed by a signal
    std::string out;      // standard output
    std::string err;      // standard error
};

// The program `name` on PATH.
std::optional<std::filesystem::path> findTool(std::string_view name);

// `argv[0]` is looked up on PATH when it has no slash. Standard input is the
// null device. Throws std::system_error when the program cannot be started.
ToolResult runTool(const std::vector<std::string>& argv);

}  // namespace tavro::testkit
