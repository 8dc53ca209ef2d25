/*
 * Supports media tests from two sides: it inspects real output files with ffprobe, and it stands
 * in for ffmpeg with a script that logs how it was called. writeFakeFfmpeg and readFakeRuns share
 * one log format, so a change to the separator line must be made in both.
 */
#include "tests/support/media_tool_support.h"
#include "tests/support/tool_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/media/child_process_runner.h"
#include "tests/support/media_fixture_support.h"

namespace tavro::testkit {

std::optional<ProbedStreams> probeWithFfprobe(const std::filesystem::path& path) {
    const auto ffprobe = findTool("ffprobe");
    if (!ffprobe) return std::nullopt;
    ChildProcessRequest request;
    request.executable = *ffprobe;
    request.arguments = {"-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", "-show_chapters",
                         path.string()};
    // JSON is useless once cut, so it gets 8 MiB and the fail policy; for diagnostics the last 64
    // KiB will do.
    request.standardOutput = {8 << 20, OutputCapture::Overflow::fail};
    request.standardError = {1 << 16, OutputCapture::Overflow::keepTail};
    const ChildProcessResult result = runChildProcess(request);
    if (!result.succeeded()) return std::nullopt;
    // The final false turns parse exceptions off: malformed output becomes a discarded value,
    // which the object check below rejects.
    const auto json = nlohmann::json::parse(result.standardOutput, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    ProbedStreams probed;
    for (const auto& stream : json.value("streams", nlohmann::json::array())) {
        probed.codecTypes.push_back(stream.value("codec_type", ""));
        probed.codecNames.push_back(stream.value("codec_name", ""));
    }
    const auto format = json.value("format", nlohmann::json::object());
    probed.formatName = format.value("format_name", "");
    // ffprobe gives the duration as a JSON string such as "2.000000", hence the conversion from
    // text.
    probed.durationSeconds = std::stod(format.value("duration", "0"));
    probed.chapterCount = static_cast<int>(json.value("chapters", nlohmann::json::array()).size());
    return probed;
}

std::set<std::string> folderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::filesystem::path writeFakeFfmpeg(const std::filesystem::path& path, const std::filesystem::path& log,
                                      const std::string& body) {
    // The log path is placed between single quotes, so it must not contain one.
    return writeShellScript(path, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                      "'; last=\"$a\"; done\necho -- >> '" + log.string() + "'\n" + body);
}

std::vector<std::vector<std::string>> readFakeRuns(const std::filesystem::path& log) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(log);
    std::vector<std::string> current;
    // Lines "-i", "a.mp4", "--", "-y", "--" give {{"-i", "a.mp4"}, {"-y"}}. Arguments not yet
    // followed by "--" are left out.
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            runs.push_back(current);
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return runs;
}

}  // namespace tavro::testkit
