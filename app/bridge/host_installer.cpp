#include "app/bridge/host_installer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/auth/socket_peer_policy.h"
#include "core/model/engine_error.h"
#include "core/update/browser_extension_stager.h"
#include "core/update/chrome_extension_id.h"
#include "core/update/native_host_manifest_writer.h"

namespace tavro {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> installedProgram(const HostInstallLayout& layout, std::string_view name) {
    if (layout.executable.empty()) return std::nullopt;
    const fs::path candidate = layout.executable.parent_path() / name;
    if (!ToolLocationTrust::isTrustedExecutable(candidate, layout.owner)) return std::nullopt;
    return SocketPeerPolicy::normalizePath(candidate.native());
}

bool fileContains(const fs::path& file, std::string_view needle) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(needle) != std::string::npos;
}

bool holdsManifest(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / "manifest.json", error);
}

}  // namespace

HostInstallLayout HostInstallLayout::current(fs::path support) {
    HostInstallLayout layout;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) layout.executable = self;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') layout.home = home;
    layout.support = std::move(support);
    return layout;
}

std::string HostInstaller::effectiveExtensionId(std::string_view extensionId) {
    const std::string trimmed = ChromeExtensionId::normalize(extensionId);
    return trimmed.empty() ? std::string(builtInExtensionId) : trimmed;
}

void HostInstaller::writeManifest(const HostInstallLayout& layout, std::string_view extensionId,
                                  const std::string& hostPath) {
    const std::string id = effectiveExtensionId(extensionId);
    if (!ChromeExtensionId::isValid(id)) throw EngineError::badManifest("invalid extension id");
    const std::vector<std::string> firefox{std::string(NativeHostLocations::firefoxExtensionId)};
    NativeHostManifestWriter::writeManifests(layout.home, hostPath, id, firefox);
}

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
    const fs::path folder = layout.executable.parent_path().parent_path() / "share" / "tavro" / "extension";
    if (holdsManifest(folder)) return folder;
    return std::nullopt;
}

fs::path HostInstaller::stagedExtensionFolder(const HostInstallLayout& layout) {
    return layout.support / BrowserExtensionStager::stagedDirectoryName;
}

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
    if (holdsManifest(staged)) return staged;
    return bundledExtensionFolder(layout);
}

std::vector<NativeHostLocations::BrowserApp> HostInstaller::installedBrowserApps(const fs::path& root) {
    std::vector<NativeHostLocations::BrowserApp> found;
    for (const auto& app : NativeHostLocations::macBrowserApps()) {
        std::error_code error;
        if (fs::exists(root / fs::path(app.path).relative_path(), error)) found.push_back(app);
    }
    return found;
}

std::vector<fs::path> HostInstaller::browserProfileDirectories(const HostInstallLayout& layout) {
    std::vector<fs::path> profiles;
    for (const auto& root : NativeHostLocations::macBrowserProfileRoots()) {
        std::error_code error;
        fs::directory_iterator entries(layout.home / root, error);
        if (error) continue;
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with('.')) continue;
            if (name == "Default" || name.starts_with("Profile ")) profiles.push_back(entry.path());
        }
    }
    return profiles;
}

bool HostInstaller::browserHasExtension(const HostInstallLayout& layout, std::string_view extensionId) {
    const std::string id = ChromeExtensionId::normalize(extensionId);
    if (id.empty()) return false;
    for (const auto& profile : browserProfileDirectories(layout)) {
        std::error_code error;
        if (fileContains(profile / "Preferences", id) || fileContains(profile / "Secure Preferences", id) ||
            fs::exists(profile / "Extensions" / id, error))
            return true;
    }
    return false;
}

std::vector<fs::path> HostInstaller::firefoxManifestURLs(const HostInstallLayout& layout) {
    std::vector<fs::path> urls;
    for (const auto& folder : NativeHostLocations::macFirefoxNativeMessagingRelativeDirs())
        urls.push_back(layout.home / folder / NativeHostLocations::hostFileName);
    return urls;
}

bool HostInstaller::isFirefoxNativeHostInstalled(const HostInstallLayout& layout) {
    const auto urls = firefoxManifestURLs(layout);
    return std::any_of(urls.begin(), urls.end(), [](const fs::path& url) {
        std::error_code error;
        return fs::exists(url, error);
    });
}

}  // namespace tavro
