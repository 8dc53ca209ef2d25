#include "tests/support/extract_fake_tool.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavro::testing {

std::filesystem::path writeExtractFakeTool(const std::filesystem::path& folder, std::string_view body) {
    const auto script = folder / "yt-dlp";
    std::ofstream out(script, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "here=$(dirname \"$0\")\n"
        << "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
        << "out=''; prev=''; page=''\n"
        << "for a in \"$@\"; do if [ \"$prev\" = '-o' ]; then out=\"$a\"; fi; prev=\"$a\"; page=\"$a\"; done\n"
        << body << "\n";
    out.close();
    if (!out) throw std::runtime_error("could not write the fake tool");
    ::chmod(script.c_str(), 0755);
    return script;
}

std::string readExtractFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::vector<std::string> readExtractLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool extractProcessAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string content;
    std::getline(stat, content);
    const auto close = content.rfind(')');
    if (close == std::string::npos || close + 2 >= content.size()) return false;
    return content[close + 2] != 'Z' && content[close + 2] != 'X';
}

bool extractProcessGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!extractProcessAlive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !extractProcessAlive(pid);
}

}  // namespace tavro::testing
