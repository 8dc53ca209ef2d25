/*
 * Gathers the process's home, XDG folders, executable and tool search path into one
 * AppEnvironment. The home folder is settled first, because the data, config and download
 * fallbacks are built from it. The search path is parsed from PATH and then topped up with the
 * fixed fallback folders.
 */
#include "app/model/app_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/update/release_identity.h"

namespace tavro {
namespace fs = std::filesystem;

namespace {

// An unset or relative HOME is passed over for the password entry of the effective user.
fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        // pw_dir points into the local buffer; the returned path copies it before the buffer goes.
        return found->pw_dir;
    }
    return {};
}

fs::path downloadFolder(const fs::path& home) {
    // Qt reads user-dirs.dirs of the configuration folder and falls back to
    // home/Downloads itself.
    const QString location = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (location.isEmpty()) return home / "Downloads";
    return fs::path(location.toStdString());
}

}  // namespace

fs::path AppEnvironmentParsing::xdgFolder(const char* value, const fs::path& fallback) {
    if (value != nullptr && value[0] == '/') return value;
    return fallback;
}

std::vector<fs::path> AppEnvironmentParsing::searchPath(const char* value) {
    std::vector<fs::path> folders;
    if (value == nullptr) return folders;
    std::string_view rest(value);
    // Without a colon left, substr takes the whole rest, so the last entry is handled before the
    // loop ends.
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            fs::path folder = fs::path(entry).lexically_normal();
            // Drops a trailing slash so that repeats compare equal: "/usr/bin:.:/usr/bin/" gives
            // just "/usr/bin". The root "/" has no relative part and stays as it is.
            if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

AppEnvironment AppEnvironment::current() {
    AppEnvironment environment;
    environment.home = homeFolder();
    environment.dataHome =
        AppEnvironmentParsing::xdgFolder(std::getenv("XDG_DATA_HOME"), environment.home / ".local" / "share");
    environment.configHome =
        AppEnvironmentParsing::xdgFolder(std::getenv("XDG_CONFIG_HOME"), environment.home / ".config");
    environment.downloads = downloadFolder(environment.home);
    std::error_code error;
    // The error_code overload does not throw on a failed read; the path is then empty.
    environment.executable = fs::read_symlink("/proc/self/exe", error);
    environment.searchPath = AppEnvironmentParsing::searchPath(std::getenv("PATH"));
    // Appended at the end, so folders named in PATH keep precedence.
    for (const std::string_view fallback : SearchPathFallback::folders) {
        const fs::path folder(fallback);
        if (std::find(environment.searchPath.begin(), environment.searchPath.end(), folder) ==
            environment.searchPath.end()) {
            environment.searchPath.push_back(folder);
        }
    }
    environment.releaseTeam = TavroReleaseIdentity::teamIdentifier();
    environment.toolOwner = ToolOwner::currentUser();
    return environment;
}

}  // namespace tavro
