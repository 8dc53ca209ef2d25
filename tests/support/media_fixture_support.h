#pragma once
// Helpers for tests that run real child processes and real media tools:
// scratch folders, stub tool scripts, process-table checks and media made by
// ffmpeg on the spot.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class MediaTempFolder {
public:
    MediaTempFolder();
    ~MediaTempFolder();
    MediaTempFolder(const MediaTempFolder&) = delete;
    MediaTempFolder& operator=(const MediaTempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes an executable "#!/bin/sh" script with `body` and returns its path.
std::filesystem::path writeShellScript(const std::filesystem::path& path, std::string_view body);
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes);
std::string readFileBytes(const std::filesystem::path& path);

// True while `pid` exists and is not a zombie.
bool processIsRunning(pid_t pid);
// Children of this process that have exited but were never reaped.
std::vector<pid_t> zombieChildren();
// Live processes (not zombies) whose process group is `group`.
std::vector<pid_t> liveMembersOfGroup(pid_t group);
// Waits up to two seconds for a file holding a decimal process id.
std::optional<pid_t> waitForPidFile(const std::filesystem::path& path);

// Runs ffmpeg (from PATH) with `arguments`; true when it exits with status 0.
bool runFfmpeg(const std::vector<std::string>& arguments);
// A two-second test picture with a tone, in the container the extension names.
bool makeTestMedia(const std::filesystem::path& path, double seconds = 2.0);
std::optional<std::filesystem::path> findTool(std::string_view name);

}  // namespace tavro::testing
