/*
 * Builds the application's paths by joining fixed names to the environment's base folders, and
 * finds each external tool by trying places in order until one passes. The tool lookups share one
 * shape: with a release team the bundled copy is the sole answer, otherwise a bundled or updated
 * copy comes first and installed() is the last resort. An absent result means that no candidate
 * passed. The environment is the only state, and no method here changes it.
 */
#include "app/model/app_paths.h"

#include "core/platform/folder_creation.h"
#include "core/update/bundled_helpers.h"
#include "core/update/helper_store.h"
#include "core/update/support_migration.h"

namespace tavro {
namespace fs = std::filesystem;

AppPaths::AppPaths(AppEnvironment environment) : environment_(std::move(environment)) {}

// Joins names without touching the file system, so updatedOrBundled() can look for a helper
// without creating the support folder as support() would.
fs::path AppPaths::supportPath() const { return environment_.dataHome / SupportMigration::directoryName; }

fs::path AppPaths::support() const {
    const fs::path folder = supportPath();
    ensurePrivateFolder(folder);
    return folder;
}

fs::path AppPaths::defaultOutput() const { return environment_.downloads / SupportMigration::directoryName; }

fs::path AppPaths::safariGroupSocket() const {
    if (environment_.releaseTeam) {
        const fs::path container = environment_.dataHome / (*environment_.releaseTeam + ".com.tavro.ipc");
        // A socket cannot be bound in a folder that does not exist, so the folder comes before the
        // path is handed out. With the team "AB12" it is dataHome/AB12.com.tavro.ipc.
        ensurePrivateFolder(container);
        return container / "s.sock";
    }
    return support() / "safari.sock";
}

fs::path AppPaths::settingsFile() const { return environment_.configHome / "Tavro" / "Tavro.conf"; }

fs::path AppPaths::legacySettingsFile() const {
    return environment_.configHome / SupportMigration::legacyDirectoryName / "Zendrofel.conf";
}

std::optional<std::string> AppPaths::migrateEarlierInstallation() const {
    try {
        SupportMigration::migrateIfNeeded(environment_.dataHome);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

bool AppPaths::trusted(const fs::path& path) const {
    return ToolLocationTrust::isTrustedExecutable(path, environment_.toolOwner);
}

std::optional<fs::path> AppPaths::bundled(std::string_view name) const {
    // A relative program path would depend on the current folder, so it gives no bundled copy at
    // all.
    if (!environment_.executable.is_absolute()) return std::nullopt;
    return BundledHelpers::executable(name, environment_.executable, environment_.toolOwner);
}

std::optional<fs::path> AppPaths::updatedOrBundled(std::string_view name) const {
    return HelperStore::resolvedExecutable(name, HelperStore::overrideDirectory(supportPath()), bundled(name),
                                           environment_.toolOwner);
}

// The order of `homeRelative` is the priority. For deno with the home /home/u, the candidates are
// /home/u/.deno/bin/deno, /home/u/.local/bin/deno, then deno in each search path folder. A
// candidate that fails the trust test is skipped and the search goes on.
std::optional<fs::path> AppPaths::installed(std::string_view name,
                                            std::initializer_list<std::string_view> homeRelative) const {
    const std::string file = HelperStore::executableName(name);
    // Without an absolute home, a home-relative candidate would name a file
    // in whatever folder the program runs in.
    if (environment_.home.is_absolute()) {
        for (const std::string_view relative : homeRelative) {
            if (const fs::path candidate = environment_.home / relative / file; trusted(candidate)) return candidate;
        }
    }
    for (const fs::path& folder : environment_.searchPath) {
        if (const fs::path candidate = folder / file; trusted(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> AppPaths::ffmpegURL() const {
    if (environment_.releaseTeam) return bundled("ffmpeg");
    if (auto found = bundled("ffmpeg")) return found;
    return installed("ffmpeg", {".local/bin"});
}

std::optional<fs::path> AppPaths::ffprobeURL() const {
    if (environment_.releaseTeam) return bundled("ffprobe");
    if (auto found = bundled("ffprobe")) return found;
    // The ffprobe that came with the ffmpeg in use, so both read media alike.
    if (const auto ffmpeg = ffmpegURL()) {
        // With ffmpeg at /home/u/.local/bin/ffmpeg this tries /home/u/.local/bin/ffprobe; if that
        // fails, the ordinary search below still runs.
        if (const fs::path beside = ffmpeg->parent_path() / HelperStore::executableName("ffprobe"); trusted(beside)) {
            return beside;
        }
    }
    return installed("ffprobe", {".local/bin"});
}

std::optional<fs::path> AppPaths::ytdlpURL() const {
    if (environment_.releaseTeam) return bundled("yt-dlp");
    if (auto found = updatedOrBundled("yt-dlp")) return found;
    return installed("yt-dlp", {".local/bin"});
}

// The name travels with the path because callers need to know which runtime was found. Node is
// tried only after both deno lookups fail, and never in a release build.
std::optional<JavaScriptRuntime> AppPaths::jsRuntime() const {
    if (environment_.releaseTeam) {
        if (auto deno = bundled("deno")) return JavaScriptRuntime{"deno", std::move(*deno)};
        return std::nullopt;
    }
    if (auto deno = updatedOrBundled("deno")) return JavaScriptRuntime{"deno", std::move(*deno)};
    if (auto deno = installed("deno", {".deno/bin", ".local/bin"})) return JavaScriptRuntime{"deno", std::move(*deno)};
    if (auto node = installed("node", {".local/node/bin", ".local/bin"})) {
        return JavaScriptRuntime{"node", std::move(*node)};
    }
    return std::nullopt;
}

}  // namespace tavro
