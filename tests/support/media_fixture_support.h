#pragma once
// Helpers for tests that run real child processes and real media tools:
// stub tool scripts and media made by ffmpeg on the spot.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/tool_run.h"

namespace tavro::testkit {

// Writes an executable "#!/bin/sh" script with `body` and returns its path.
std::filesystem::path writeShellScript(const std::filesystem::path& path, std::string_view body);

// Runs ffmpeg (from PATH) with `arguments`; true when it exits with status 0.
bool runFfmpeg(const std::vector<std::string>& arguments);
// A two-second test picture with a tone, in the container the extension names.
bool makeTestMedia(const std::filesystem::path& path, double seconds = 2.0);

}  // namespace tavro::testkit
