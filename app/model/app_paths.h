#pragma once
// Where the application's own folders are (the support folder, the default
// download folder, the settings files, the Safari bridge's socket) and where
// the external tools are (ffmpeg, ffprobe, yt-dlp and a JavaScript runtime
// for the extractor). Every answer is computed afresh from the environment
// and the file system; nothing is cached.
//
// A release build (one with a release team) runs only the tools of its own
// install folder (libexec/tavro/). A development build also takes updated
// copies from the support folder's "helpers", tools under the home folder
// and, on this platform, the folders of $PATH (Debian installs yt-dlp,
// ffmpeg, ffprobe and node in /usr/bin). Every candidate must pass the
// trusted-location test (ToolLocationTrust): a tool in a folder that
// someone else can write counts as missing.

#include <filesystem>
#include <optional>
#include <string>

#include "app/model/app_environment.h"

namespace tavro {

struct JavaScriptRuntime {
    std::string name;  // "deno" or "node"
    std::filesystem::path path;

    bool operator==(const JavaScriptRuntime&) const = default;
};

class AppPaths {
public:
    explicit AppPaths(AppEnvironment environment);

    const AppEnvironment& environment() const { return environment_; }

    // dataHome/Tavro, created (mode 0700, with missing parents) when it is
    // missing, and closed to others when it is this user's and open to
    // them; a failure is left to the folder's first use.
    // Reading it never migrates anything: migrateEarlierInstallation() does
    // that once at start.
    std::filesystem::path support() const;
    // downloads/Tavro; not created here.
    std::filesystem::path defaultOutput() const;
    // The socket on which the application listens for the Safari bridge: in
    // a release build "s.sock" in the application-group folder beside the
    // support folder (created 0700 when missing), else "safari.sock" in the
    // support folder.
    std::filesystem::path safariGroupSocket() const;

    // The settings file (QSettings, INI): configHome/Tavro/Tavro.conf.
    std::filesystem::path settingsFile() const;
    // The earlier product's settings file, read once at start to carry its
    // preferences over: configHome/Zendrofel/Zendrofel.conf.
    std::filesystem::path legacySettingsFile() const;

    // Brings the earlier product's support folder over into the current one
    // (SupportMigration::migrateIfNeeded). Run once at start, before the
    // support folder is used. Absent when it went through (whether or not
    // there was anything to copy); otherwise what failed, for the log.
    std::optional<std::string> migrateEarlierInstallation() const;

    std::optional<std::filesystem::path> ffmpegURL() const;
    std::optional<std::filesystem::path> ffprobeURL() const;
    std::optional<std::filesystem::path> ytdlpURL() const;
    std::optional<JavaScriptRuntime> jsRuntime() const;

private:
    std::filesystem::path supportPath() const;
    std::optional<std::filesystem::path> bundled(std::string_view name) const;
    // The bundled copy unless the support folder's "helpers" holds a trusted one.
    std::optional<std::filesystem::path> updatedOrBundled(std::string_view name) const;
    // home/each of `homeRelative`, then each folder of the search path, each
    // + `name`: the first trusted executable.
    std::optional<std::filesystem::path> installed(std::string_view name,
                                                   std::initializer_list<std::string_view> homeRelative) const;
    bool trusted(const std::filesystem::path& path) const;

    AppEnvironment environment_;
};

}  // namespace tavro
