#pragma once
// The folders whose files the desktop session or the system runs by
// themselves at login or start-up (autostart entries, user services, shell
// profiles, timers): a file that another program could drop there would run
// as the user without being opened. Folders named by other programs (a
// download destination that arrives over the local protocol) must lie
// outside all of them.

#include <filesystem>
#include <vector>

namespace tavro {

// The environment the folders depend on; null for a variable that is unset.
struct StartupFolderEnvironment {
    const char* home = nullptr;
    const char* xdgConfigHome = nullptr;
    const char* xdgConfigDirs = nullptr;
    const char* xdgDataHome = nullptr;

    // This process's own values.
    static StartupFolderEnvironment current();
};

// Absolute folders, each once, in a fixed order: the user's configuration
// folder (XDG_CONFIG_HOME, else ~/.config) and data folder's "systemd"
// (XDG_DATA_HOME, else ~/.local/share), every system configuration folder
// of XDG_CONFIG_DIRS (else /etc/xdg), /etc, the systemd unit trees and the
// cron spool. Relative or empty values are ignored, as the XDG rules say.
std::vector<std::filesystem::path> loginStartupFolders(const StartupFolderEnvironment& environment);

}  // namespace tavro
