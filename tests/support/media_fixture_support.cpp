/*
 * Writes stub scripts and runs ffmpeg through the shared tool runner. makeTestMedia merely builds
 * arguments and leaves finding the program and judging its exit to runFfmpeg.
 */
#include "tests/support/media_fixture_support.h"
#include "tests/support/tool_run.h"

#include "tests/support/file_contents.h"

namespace tavro::testkit {

std::filesystem::path writeShellScript(const std::filesystem::path& path, std::string_view body) {
    writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n");
    // This replaces the mode, giving 0750; without the execute bits the script could not be
    // started by path.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

bool runFfmpeg(const std::vector<std::string>& arguments) {
    auto ffmpeg = findTool("ffmpeg");
    if (!ffmpeg) return false;
    // -nostdin keeps ffmpeg from waiting on the test's input, and -y overwrites an existing output
    // without asking.
    std::vector<std::string> all{ffmpeg->string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runTool(all).exitStatus == 0;
}

bool makeTestMedia(const std::filesystem::path& path, double seconds) {
    const std::string duration = std::to_string(seconds);
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=" + duration + ":size=64x64:rate=10", "-f", "lavfi",
                      "-i", "sine=duration=" + duration, "-shortest", path.string()});
}

}  // namespace tavro::testkit
