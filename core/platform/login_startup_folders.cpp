/*
 * Builds the list of start-up folders from four environment values and a fixed set of system
 * paths. Each candidate goes through one helper that normalises it and drops repeats, so the order
 * of the calls is the order of the result. Paths are treated as text only: nothing checks that a
 * folder exists or resolves links.
 */
#include "core/platform/login_startup_folders.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

namespace fs = std::filesystem;

namespace {

// An absolute value, or none: the XDG rules ignore relative ones.
std::optional<fs::path> absoluteValue(const char* value) {
    if (value == nullptr || *value != '/') return std::nullopt;
    return fs::path(value).lexically_normal();
}

}  // namespace

StartupFolderEnvironment StartupFolderEnvironment::current() {
    // The pointers lead into the process environment, so use them before anything changes it.
    return {std::getenv("HOME"), std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_CONFIG_DIRS"),
            std::getenv("XDG_DATA_HOME")};
}

std::vector<fs::path> loginStartupFolders(const StartupFolderEnvironment& environment) {
    std::vector<fs::path> folders;
    const auto add = [&](const fs::path& folder) {
        fs::path normal = folder.lexically_normal();
        // "/etc/xdg/" keeps an empty last part when normalised and would differ from "/etc/xdg";
        // the root itself is left alone.
        if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
        for (const auto& known : folders)
            if (known == normal) return;
        folders.push_back(std::move(normal));
    };
    // Without a usable HOME, the two user folders appear only if their own variables are absolute.
    const auto home = absoluteValue(environment.home);
    // Autostart entries, user services, environment files and shell
    // start-up files all live in the configuration folder.
    if (const auto config = absoluteValue(environment.xdgConfigHome)) {
        add(*config);
    } else if (home) {
        add(*home / ".config");
    }
    if (const auto data = absoluteValue(environment.xdgDataHome)) {
        add(*data / "systemd");
    } else if (home) {
        add(*home / ".local" / "share" / "systemd");
    }
    // Set by any absolute entry, even a repeated one, so /etc/xdg is added only when the variable
    // yields none.
    bool anyConfigDir = false;
    if (environment.xdgConfigDirs != nullptr) {
        std::string_view dirs(environment.xdgConfigDirs);
        while (!dirs.empty()) {
            const auto colon = dirs.find(':');
            // Copied because absoluteValue needs a terminated string. "/a::b:/c" gives "/a" and
            // "/c"; the empty and the relative entry are skipped.
            const std::string entry(dirs.substr(0, colon));
            if (const auto dir = absoluteValue(entry.c_str())) {
                add(*dir);
                anyConfigDir = true;
            }
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    if (!anyConfigDir) add("/etc/xdg");
    for (const char* system : {"/etc", "/usr/lib/systemd", "/lib/systemd", "/usr/local/lib/systemd",
                               "/var/spool/cron"})
        add(system);
    return folders;
}

}  // namespace tavro
