#pragma once
// An application environment inside one temporary folder: a home with its
// data, configuration and download folders, and an install folder whose
// bin/Tavro is the program. Nothing of the machine's own folders, PATH or
// build identity leaks in.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/model/app_environment.h"
#include "core/util/clock.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace tavro::testkit {

inline AppEnvironment appEnvironmentIn(const std::filesystem::path& root) {
    AppEnvironment environment;
    environment.home = root / "home";
    environment.dataHome = environment.home / ".local" / "share";
    environment.configHome = environment.home / ".config";
    environment.downloads = environment.home / "Downloads";
    environment.executable = root / "install" / "bin" / "Tavro";
    environment.toolOwner = ToolOwner::currentUser();
    std::filesystem::create_directories(environment.home);
    return environment;
}

// A small program at `path` (folders made as needed) with `mode`.
inline void writeProgram(const std::filesystem::path& path, mode_t mode = 0755) {
    std::filesystem::create_directories(path.parent_path());
    writeFile(path, "#!/bin/sh\nexit 0\n");
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
}

// The clock of yt-dlp's time limits in app tests: it never moves, so the
// limits never run out; on a loaded machine a listing may take longer than
// they allow in real time.
inline std::shared_ptr<const MonotonicClock> stoppedToolClock() { return std::make_shared<ManualMonotonicClock>(); }

}  // namespace tavro::testkit
