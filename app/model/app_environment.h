#pragma once
// What the application's folders and tool lookup are computed from: the
// user's home and XDG folders, this program's executable and the search
// path. Read once from the process at start (current()), or written out by
// a test, so nothing below it reads the environment on its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/tool_location_trust.h"

namespace tavro {

struct AppEnvironment {
    std::filesystem::path home;
    // $XDG_DATA_HOME, else home/.local/share: holds the support folder.
    std::filesystem::path dataHome;
    // $XDG_CONFIG_HOME, else home/.config: holds the settings file.
    std::filesystem::path configHome;
    // The user's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else
    // home/Downloads).
    std::filesystem::path downloads;
    // This program (/proc/self/exe); its install folder's libexec/tavro/
    // holds the bundled tools.
    std::filesystem::path executable;
    // Where installed tools are looked for: the absolute folders of $PATH,
    // in order, then those of SearchPathFallback not among them (a program
    // started from a desktop launcher may get a short PATH). Relative
    // entries (".", "") name whatever folder the program was started in and
    // are left out.
    std::vector<std::filesystem::path> searchPath;
    // The build's release team; a build with one runs only the tools of its
    // install folder.
    std::optional<std::string> releaseTeam;
    // Whose tool files are trusted besides the administrator's.
    ToolOwner toolOwner{0};

    // The running process's environment. Never throws: what cannot be read
    // stays empty (an empty home, for one, gives relative folders that the
    // callers' file operations then fail on).
    static AppEnvironment current();
};

namespace SearchPathFallback {
inline constexpr std::string_view folders[] = {"/usr/local/bin", "/usr/bin"};
}  // namespace SearchPathFallback

namespace AppEnvironmentParsing {
// An XDG base folder: `value` when it is an absolute path, else `fallback`
// (XDG base folders must be absolute; a relative value is ignored).
std::filesystem::path xdgFolder(const char* value, const std::filesystem::path& fallback);
// The absolute entries of a PATH-style list, in order, without repeats.
std::vector<std::filesystem::path> searchPath(const char* value);
}  // namespace AppEnvironmentParsing

}  // namespace tavro
