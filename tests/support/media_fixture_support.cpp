#include "tests/support/media_fixture_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavro::testing {

namespace {

struct ProcStat {
    char state = 0;
    long parent = 0;
    long group = 0;
};

// Raw reads: a process can vanish between opening its entry and reading it,
// and a stream would throw on that instead of reporting it.
std::optional<ProcStat> readProcStat(long pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(n));
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    ProcStat stat;
    rest >> stat.state >> stat.parent >> stat.group;
    if (!rest) return std::nullopt;
    return stat;
}

template <class F>
void forEachProcess(F&& visit) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        if (auto stat = readProcStat(pid)) visit(static_cast<pid_t>(pid), *stat);
    }
    ::closedir(proc);
}

}  // namespace

MediaTempFolder::MediaTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavro-media-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

MediaTempFolder::~MediaTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path writeShellScript(const std::filesystem::path& path, std::string_view body) {
    writeFileBytes(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

void writeFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool processIsRunning(pid_t pid) {
    auto stat = readProcStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

std::vector<pid_t> zombieChildren() {
    std::vector<pid_t> found;
    const long self = ::getpid();
    forEachProcess([&](pid_t pid, const ProcStat& stat) {
        if (stat.parent == self && stat.state == 'Z') found.push_back(pid);
    });
    return found;
}

std::vector<pid_t> liveMembersOfGroup(pid_t group) {
    std::vector<pid_t> found;
    forEachProcess([&](pid_t pid, const ProcStat& stat) {
        if (stat.group == group && stat.state != 'Z' && stat.state != 'X') found.push_back(pid);
    });
    return found;
}

std::optional<pid_t> waitForPidFile(const std::filesystem::path& path) {
    for (int i = 0; i < 200; ++i) {
        std::string text = readFileBytes(path);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findTool(std::string_view name) {
    const char* pathVariable = std::getenv("PATH");
    std::string_view rest = pathVariable ? pathVariable : "/usr/bin:/bin";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool runFfmpeg(const std::vector<std::string>& arguments) {
    auto ffmpeg = findTool("ffmpeg");
    if (!ffmpeg) return false;
    std::vector<std::string> all{ffmpeg->string(), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool makeTestMedia(const std::filesystem::path& path, double seconds) {
    const std::string duration = std::to_string(seconds);
    return runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=" + duration + ":size=64x64:rate=10", "-f", "lavfi",
                      "-i", "sine=duration=" + duration, "-shortest", path.string()});
}

}  // namespace tavro::testing
