/*
 * Locates the application's own files, the installed browsers and their profiles, and from these
 * stages the extension and writes the host manifests. HostInstallLayout says where the
 * application, its support folder and the home folder are; BrowserLookup says where browser
 * programs are searched. Staging takes the folder that bundledExtensionFolder() finds, and
 * extensionFolder() afterwards prefers the staged copy. Registration combines existing manifests,
 * profile folders and found programs to choose its folders. Nothing is cached here, so each call
 * sees the disk as it is.
 */
#include "app/bridge/host_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>

#include <nlohmann/json.hpp>

#include "app/bridge/browser_profile_probe.h"
#include "core/auth/socket_peer_policy.h"
#include "core/model/engine_error.h"
#include "core/update/browser_extension_stager.h"
#include "core/update/chrome_extension_id.h"
#include "core/update/native_host_manifest_writer.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Looks for a program beside the running executable. A program that is absent and one that the
// ownership check refuses give the same empty answer.
std::optional<std::string> installedProgram(const HostInstallLayout& layout, std::string_view name) {
    // With an empty path the candidate would be a bare name, taken relative to the current folder.
    if (layout.executable.empty()) return std::nullopt;
    const fs::path candidate = layout.executable.parent_path() / name;
    if (!ToolLocationTrust::isTrustedExecutable(candidate, layout.owner)) return std::nullopt;
    return SocketPeerPolicy::normalizePath(candidate.native());
}

// A host manifest is a few hundred bytes; anything far larger is not ours.
constexpr std::streamsize kManifestReadLimit = 64 * 1024;

// The browser field must equal a BrowserApp's name exactly, since installedBrowserApps() joins the
// two tables by it. A browser without a row here is still sought at its usual path.
struct ProgramNames {
    std::string_view browser;
    std::array<std::string_view, 3> programs;  // empty entries unused
};

// The names the browsers' packages put on the search path, by browser.
constexpr std::array<ProgramNames, 10> kProgramNames{{
    {"Chrome", {"google-chrome-stable", "google-chrome", ""}},
    {"Chrome Beta", {"google-chrome-beta", "", ""}},
    {"Chrome Canary", {"google-chrome-canary", "google-chrome-unstable", ""}},
    {"Chromium", {"chromium", "chromium-browser", ""}},
    {"Edge", {"microsoft-edge-stable", "microsoft-edge", ""}},
    {"Edge Beta", {"microsoft-edge-beta", "", ""}},
    {"Brave", {"brave-browser", "brave-browser-stable", "brave"}},
    {"Brave Beta", {"brave-browser-beta", "", ""}},
    {"Vivaldi", {"vivaldi-stable", "vivaldi", ""}},
    {"Opera", {"opera", "", ""}},
}};

// stat() follows links, so a link to a program counts. The test for a regular file is needed
// because folders usually carry the execute bit as well.
bool isProgram(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Moves an absolute path below another root: "/r" and "/usr/bin/opera" give "/r/usr/bin/opera".
// Without relative_path() the absolute right-hand side would replace the root.
fs::path under(const fs::path& root, const fs::path& absolute) { return root / absolute.relative_path(); }

std::optional<fs::path> findProgram(const BrowserLookup& lookup, std::span<const std::string_view> names,
                                    const fs::path& usualPath) {
    // Folder order outranks name order: "google-chrome" in the first folder wins over
    // "google-chrome-stable" in the second. The usual path is tried only after the whole search
    // path.
    for (const auto& folder : lookup.searchPath) {
        // under() would place a relative entry directly below the root, which is not the folder it
        // means.
        if (!folder.is_absolute()) continue;
        for (const std::string_view name : names) {
            if (name.empty()) continue;
            const fs::path candidate = under(lookup.root, folder / name);
            if (isProgram(candidate)) return candidate;
        }
    }
    if (!usualPath.empty()) {
        const fs::path candidate = under(lookup.root, usualPath);
        if (isProgram(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> readSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(kManifestReadLimit) + 1, '\0');
    // One byte more than the limit is requested: a file of 65536 bytes is accepted, while a
    // 65537th byte shows that it is too large without reading the rest. A shorter file sets the
    // stream's fail bit, but gcount() still gives the bytes read.
    in.read(text.data(), kManifestReadLimit + 1);
    const std::streamsize got = in.gcount();
    if (got > kManifestReadLimit) return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

// A manifest of this host's name in `folder`, whatever program it names (an
// older installation's, say).
bool holdsHostManifest(const fs::path& folder) {
    const auto text = readSmallFile(folder / NativeHostLocations::hostFileName);
    if (!text) return false;
    // With exceptions turned off, malformed text gives a discarded value, which fails the object
    // test below.
    const auto manifest = nlohmann::json::parse(*text, nullptr, false);
    if (!manifest.is_object()) return false;
    const auto name = manifest.find("name");
    return name != manifest.end() && name->is_string() && name->get<std::string>() == NativeHostLocations::hostName;
}

bool isFolder(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(folder, error);
}

bool holdsManifest(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / "manifest.json", error);
}

}  // namespace

HostInstallLayout HostInstallLayout::current(fs::path support) {
    HostInstallLayout layout;
    std::error_code error;
    // When the link cannot be read the executable stays empty, and the look-ups that start from it
    // then find nothing.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) layout.executable = self;
    // A relative HOME is ignored, because paths built on it would depend on the current folder.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') layout.home = home;
    layout.support = std::move(support);
    return layout;
}

// Only an empty identifier falls back to the built-in one. A malformed one is returned as it is,
// and writeManifest() refuses it.
std::string HostInstaller::effectiveExtensionId(std::string_view extensionId) {
    const std::string trimmed = ChromeExtensionId::normalize(extensionId);
    return trimmed.empty() ? std::string(builtInExtensionId) : trimmed;
}

std::vector<std::string> HostInstaller::writeManifest(const HostInstallLayout& layout, std::string_view extensionId,
                                                      const std::string& hostPath, const BrowserLookup& browsers) {
    const std::string id = effectiveExtensionId(extensionId);
    // Refused before any look-up or writing, so a bad identifier leaves existing manifests alone.
    if (!ChromeExtensionId::isValid(id)) throw EngineError::badManifest("invalid extension id");
    const std::vector<std::string> firefox{std::string(NativeHostLocations::firefoxExtensionId)};
    // Programs are looked up once, not once per folder.
    const auto programs = installedBrowserApps(browsers);
    // Decides for one manifest folder, given relative to the home folder. Any one sign is enough:
    // a manifest of this host already there, the browser's profile folder, or its program.
    const auto chosen = [&](const std::string& folder) {
        // Comes first so that an earlier registration is brought up to date even when the
        // browser's other traces are gone.
        if (holdsHostManifest(layout.home / folder)) return true;
        const auto manifests = NativeHostLocations::nativeMessagingRelativeDirs();
        // The position in this list also picks the row in browserProfileRoots() and
        // nativeMessagingAppNames(), so the three must keep the same length and order. A folder
        // that is not listed is taken for one of Firefox's.
        const auto row = std::find(manifests.begin(), manifests.end(), folder);
        if (row == manifests.end()) return isFirefoxDetected(layout, browsers);
        const auto index = static_cast<std::size_t>(row - manifests.begin());
        if (isFolder(layout.home / NativeHostLocations::browserProfileRoots()[index])) return true;
        const std::string& program = NativeHostLocations::nativeMessagingAppNames()[index];
        // An empty name means that no program stands for this folder, which is then chosen by the
        // two earlier signs alone.
        return !program.empty() && std::any_of(programs.begin(), programs.end(), [&](const auto& app) {
            return app.name == program;
        });
    };
    return NativeHostManifestWriter::writeManifests(layout.home, hostPath, id, firefox, chosen).browsers;
}

// Unlike installedProgram(), this throws, so that callers can pass the sentence on to the user.
std::string HostInstaller::bundledHostPath(const HostInstallLayout& layout) {
    if (auto path = installedProgram(layout, SocketPeerPolicy::hostProgramName)) return *path;
    throw EngineError::http(
        "The browser host program TavroHost is missing from the Tavro installation. Reinstall Tavro from its "
        "package to get the complete installation.");
}

std::vector<std::string> HostInstaller::bundledSafariExtensionPaths(const HostInstallLayout& layout) {
    if (auto path = installedProgram(layout, SocketPeerPolicy::safariExtensionProgramName)) return {*path};
    return {};
}

std::optional<fs::path> HostInstaller::bundledExtensionFolder(const HostInstallLayout& layout) {
    if (layout.executable.empty()) return std::nullopt;
    // For a program at /usr/bin/tavro this is /usr/share/tavro/extension.
    const fs::path installed = layout.executable.parent_path().parent_path() / "share" / "tavro" / "extension";
    if (holdsManifest(installed)) return installed;
    // A build tree or an unpacked folder keeps the extension beside the
    // program or somewhere above it. Its files end up loaded into the
    // user's browser, so a folder someone else could have put or changed
    // there does not count.
    fs::path folder = layout.executable.parent_path();
    // From /a/b/tavro the candidates are /a/b/extension, /a/extension and /extension, as far as
    // the limit on folders allows. A candidate that fails a check does not end the search.
    for (int looked = 0; looked < ExtensionSearch::folders && !folder.empty(); ++looked) {
        const fs::path candidate = folder / "extension";
        if (holdsManifest(candidate) && ToolLocationTrust::isOwnedAndNotShared(candidate, layout.owner) &&
            ToolLocationTrust::isOwnedAndNotShared(candidate / "manifest.json", layout.owner))
            return candidate;
        // The parent of the root is the root itself, so without this the same folder would be
        // examined until the limit is reached.
        if (folder == folder.root_path()) break;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

fs::path HostInstaller::stagedExtensionFolder(const HostInstallLayout& layout) {
    return layout.support / BrowserExtensionStager::stagedDirectoryName;
}

// There are two ways to fail: an empty optional when no bundled files are found, and an exception
// from the stager, which passes through. Callers have to handle both.
std::optional<fs::path> HostInstaller::stageBundledExtension(const HostInstallLayout& layout, bool force) {
    const auto bundled = bundledExtensionFolder(layout);
    if (!bundled) return std::nullopt;
    const auto outcome = BrowserExtensionStager::syncIfNeeded(
        *bundled, stagedExtensionFolder(layout), layout.support / BrowserExtensionStager::stateFileName,
        stagedExtensionVersion, BrowserExtensionStager::runtimeAllowlist(), force);
    return outcome.directory;
}

std::optional<fs::path> HostInstaller::extensionFolder(const HostInstallLayout& layout) {
    const fs::path staged = stagedExtensionFolder(layout);
    // A staged copy wins whenever it has a manifest, even if the bundled folder is gone.
    if (holdsManifest(staged)) return staged;
    return bundledExtensionFolder(layout);
}

std::vector<NativeHostLocations::BrowserApp> HostInstaller::installedBrowserApps(const BrowserLookup& lookup) {
    std::vector<NativeHostLocations::BrowserApp> found;
    for (const auto& app : NativeHostLocations::browserApps()) {
        std::span<const std::string_view> names;
        // When no row matches, names stays empty and only app.path is tried. The path returned is
        // that of the program found, including the look-up's root.
        for (const auto& row : kProgramNames) {
            if (row.browser == app.name) names = row.programs;
        }
        if (const auto program = findProgram(lookup, names, app.path))
            found.push_back(NativeHostLocations::BrowserApp{app.name, program->string()});
    }
    return found;
}

// With an empty search path only each browser's usual location below the root is examined.
std::vector<NativeHostLocations::BrowserApp> HostInstaller::installedBrowserApps(const fs::path& root) {
    return installedBrowserApps(BrowserLookup{root, {}});
}

std::vector<fs::path> HostInstaller::browserProfileDirectories(const HostInstallLayout& layout) {
    std::vector<fs::path> profiles;
    for (const auto& root : NativeHostLocations::browserProfileRoots()) {
        std::error_code error;
        // A browser that is not installed has no such folder; the error is expected and just moves
        // on to the next root.
        fs::directory_iterator entries(layout.home / root, error);
        if (error) continue;
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with('.')) continue;
            // The space matters: "Profile 1" is taken, "Profiles" is not.
            if (name == "Default" || name.starts_with("Profile ")) profiles.push_back(entry.path());
        }
    }
    return profiles;
}

// Reads the files on every call, where BrowserProfileProbe::hasExtension() keeps answers between
// calls and so suits repeated checks.
bool HostInstaller::browserHasExtension(const HostInstallLayout& layout, std::string_view extensionId) {
    const std::string id = ChromeExtensionId::normalize(extensionId);
    if (!ChromeExtensionId::isValid(id)) return false;
    for (const auto& profile : browserProfileDirectories(layout)) {
        std::error_code error;
        if (BrowserProfileProbe::fileContains(profile / "Preferences", id) ||
            BrowserProfileProbe::fileContains(profile / "Secure Preferences", id) ||
            fs::exists(profile / "Extensions" / id, error))
            return true;
    }
    return false;
}

std::vector<fs::path> HostInstaller::firefoxManifestURLs(const HostInstallLayout& layout) {
    std::vector<fs::path> urls;
    for (const auto& folder : NativeHostLocations::firefoxNativeMessagingRelativeDirs())
        urls.push_back(layout.home / folder / NativeHostLocations::hostFileName);
    return urls;
}

bool HostInstaller::isFirefoxNativeHostInstalled(const HostInstallLayout& layout) {
    std::string host;
    // Without the host program no manifest can point at it, so the answer is no whatever the files
    // say.
    try {
        host = bundledHostPath(layout);
    } catch (const EngineError&) {
        return false;
    }
    const auto urls = firefoxManifestURLs(layout);
    return std::any_of(urls.begin(), urls.end(), [&host](const fs::path& url) {
        const auto text = readSmallFile(url);
        return text && firefoxManifestRegistersHost(*text, host);
    });
}

// The path is compared as text, so a manifest written for an installation in another folder does
// not count as registering this host.
bool HostInstaller::firefoxManifestRegistersHost(std::string_view manifestText, std::string_view hostPath) {
    const auto manifest = nlohmann::json::parse(manifestText, nullptr, false);
    if (!manifest.is_object()) return false;
    const auto textAt = [&manifest](const char* key) -> std::string {
        const auto found = manifest.find(key);
        return found != manifest.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    // textAt() gives an empty string for a key that is absent or not text. The test for an empty
    // hostPath keeps a manifest without a path from matching it.
    if (textAt("name") != NativeHostLocations::hostName || textAt("type") != "stdio" || textAt("path") != hostPath ||
        hostPath.empty())
        return false;
    const auto allowed = manifest.find("allowed_extensions");
    if (allowed == manifest.end() || !allowed->is_array()) return false;
    return std::any_of(allowed->begin(), allowed->end(), [](const nlohmann::json& entry) {
        return entry.is_string() && entry.get<std::string>() == NativeHostLocations::firefoxExtensionId;
    });
}

bool HostInstaller::isFirefoxDetected(const HostInstallLayout& layout, const BrowserLookup& lookup) {
    // No usual path is passed below, so the program is found only through the search path; a
    // profile folder is the other sign.
    constexpr std::array<std::string_view, 2> names{"firefox", "firefox-esr"};
    if (findProgram(lookup, names, {})) return true;
    for (const auto& root : NativeHostLocations::firefoxProfileRoots()) {
        std::error_code error;
        // An empty home would turn the profile folder into a path relative to the current folder.
        if (!layout.home.empty() && fs::is_directory(layout.home / root, error)) return true;
    }
    return false;
}

// Success and failure both come back as a sentence. A missing host program ends the work before
// any folder is created.
std::string HostInstaller::registerFirefoxNativeHost(const HostInstallLayout& layout,
                                                     const PrivateFileSystem& fileSystem) {
    std::string bytes;
    try {
        const std::vector<std::string> allowed{std::string(NativeHostLocations::firefoxExtensionId)};
        bytes = NativeHostLocations::firefoxManifestData(NativeHostLocations::hostName, bundledHostPath(layout),
                                                          allowed);
    } catch (const EngineError& error) {
        return error.message();
    }
    // One manifest written is enough for success, and failures at other locations are then
    // dropped. When none was written, the last reason is the one reported.
    bool written = false;
    std::string lastFailure;
    for (const auto& url : firefoxManifestURLs(layout)) {
        // Without a home folder the location would be taken relative to
        // whatever folder the program runs in.
        if (!url.is_absolute()) {
            lastFailure = "The home folder is not known, so Firefox cannot be set up.";
            continue;
        }
        // Caught per location, so that a folder which cannot be written does not stop the next
        // from being tried.
        try {
            fs::create_directories(url.parent_path());
            writePrivateSnapshot(bytes, url, fileSystem);
            written = true;
        } catch (const std::exception& error) {
            lastFailure = error.what();
        }
    }
    if (written) return std::string(FirefoxTexts::registered);
    return lastFailure;
}

bool HostInstaller::safariExtensionAvailable() { return false; }

}  // namespace tavro
