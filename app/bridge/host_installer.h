#pragma once
// Where the browser-facing pieces of an installation are and how the
// browsers learn of them: the native-messaging manifests (written whole
// through a temporary file and a rename, NativeHostManifestWriter), the
// host and Safari programs, the browser extension's files and their staged
// copy in the support folder, the installed Chromium-family browsers and
// whether one of their profiles has the extension.
//
// The bridge programs are taken from the installed folder only: the folder
// of the application executable (bin/, where the build tree puts them too),
// and only when the file and its folder belong to the user or the
// administrator and nobody else can write them (ToolLocationTrust). No
// folder above the installation is ever searched, so nothing placed higher
// up can pose as the host. The extension's files are "share/tavro/extension"
// beside that bin/, else a folder "extension" in the executable's folder or
// one above it (ExtensionSearch::folders in all, nearest first) that
// belongs to the user or the administrator and nobody else can write.
//
// Stateless; every operation works on the layout it is given.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/private_snapshot_writer.h"
#include "core/update/native_host_locations.h"
#include "core/update/tool_location_trust.h"

namespace tavro {

// Where the browsers' programs are looked for: each known browser's usual
// program names in the folders of the search path (the user's $PATH), then
// at its usual absolute path. `root` prefixes every folder (tests).
struct BrowserLookup {
    std::filesystem::path root = "/";
    std::vector<std::filesystem::path> searchPath;
};

struct HostInstallLayout {
    std::filesystem::path executable;  // the running application, links resolved
    std::filesystem::path home;
    std::filesystem::path support;  // AppPaths::support()
    ToolOwner owner = ToolOwner::currentUser();

    // This process's executable (from the kernel) and home folder.
    static HostInstallLayout current(std::filesystem::path support);
};

namespace ExtensionSearch {
// The executable's folder and the folders above it that may hold the
// extension's files when the installation's own folder does not.
inline constexpr int folders = 10;
}  // namespace ExtensionSearch

namespace HostInstaller {

// Used whenever the user's extension identifier is empty.
inline constexpr std::string_view builtInExtensionId = "kbgflomcnhdjepiabkfolcgnmhjdepai";
inline constexpr std::string_view stagedExtensionVersion = "1.1.0";

// The identifier the host is registered for: `extensionId`, or the
// built-in one when it is empty, trimmed of white space and line breaks.
std::string effectiveExtensionId(std::string_view extensionId);

// Writes both manifests for the effective identifier and the host path
// into the folders of the browsers that are here (NativeHostManifestWriter,
// which makes a missing manifest folder owner-only), then removes the
// earlier product's; answers the short names of the browsers written for,
// none when no browser was found. A browser is here when its settings
// folder is in the home folder (a Chromium-family profile root; for Firefox
// "~/.mozilla/firefox") or its program is found as installedBrowserApps()
// and isFirefoxDetected() find them; a manifest folder that already holds a
// manifest naming this host counts as registered too and is kept up to
// date. Nothing is made for any other browser. Throws EngineError
// badManifest "invalid extension id" (nothing written), or the last
// file-system failure when every chosen browser folder of a kind failed.
// Run at every start, so a browser installed since gets its manifest then.
std::vector<std::string> writeManifest(const HostInstallLayout& layout, std::string_view extensionId,
                                       const std::string& hostPath, const BrowserLookup& browsers);

// The installed TavroHost. Throws EngineError http saying it is missing
// and how to get a complete installation.
std::string bundledHostPath(const HostInstallLayout& layout);
// The installed TavroSafariExtension when it passes the same checks.
std::vector<std::string> bundledSafariExtensionPaths(const HostInstallLayout& layout);

// The installation's extension folder (ExtensionSearch) when one holds
// "manifest.json".
std::optional<std::filesystem::path> bundledExtensionFolder(const HostInstallLayout& layout);
// Copies it into the support folder's "Extension" when that copy is out of
// date; the staged folder, or absent when there is nothing to stage.
// Throws what BrowserExtensionStager throws.
std::optional<std::filesystem::path> stageBundledExtension(const HostInstallLayout& layout, bool force);
std::filesystem::path stagedExtensionFolder(const HostInstallLayout& layout);
// The staged copy when it holds "manifest.json", else the installation's.
std::optional<std::filesystem::path> extensionFolder(const HostInstallLayout& layout);

// The browsers of NativeHostLocations::browserApps whose program is
// found (an executable file), in list order; each entry's path is the
// program found.
std::vector<NativeHostLocations::BrowserApp> installedBrowserApps(const BrowserLookup& lookup);
std::vector<NativeHostLocations::BrowserApp> installedBrowserApps(const std::filesystem::path& root = "/");
// "Default" and "Profile *" folders of every Chromium-family profile root.
std::vector<std::filesystem::path> browserProfileDirectories(const HostInstallLayout& layout);
// Whether a profile names the identifier in "Preferences" or "Secure
// Preferences", or has "Extensions/<identifier>". False for an identifier
// that ChromeExtensionId refuses: it never becomes part of a path.
bool browserHasExtension(const HostInstallLayout& layout, std::string_view extensionId);

std::vector<std::filesystem::path> firefoxManifestURLs(const HostInstallLayout& layout);
// True when a Firefox manifest location holds a manifest that registers our
// installed host: name "com.tavro.host", type "stdio", the path of
// bundledHostPath() and our add-on among "allowed_extensions". A file that
// merely exists there (another program's, a stale one, one naming a host
// elsewhere) does not count; without an installed host nothing counts.
bool isFirefoxNativeHostInstalled(const HostInstallLayout& layout);
// Whether a Firefox manifest's text registers the host at `hostPath` as
// above; false for anything that is not such a manifest.
bool firefoxManifestRegistersHost(std::string_view manifestText, std::string_view hostPath);
// Firefox is here: a "firefox" or "firefox-esr" program on the search path,
// or a Firefox profile folder ("~/.mozilla/firefox") in the home folder.
bool isFirefoxDetected(const HostInstallLayout& layout, const BrowserLookup& lookup);

// Writes the Firefox manifest for the installed host into every Firefox
// manifest location, making its folders; each file is replaced whole. The
// sentence to show: FirefoxTexts::registered when one location was written,
// else the host lookup's message, or the last failure's description.
std::string registerFirefoxNativeHost(const HostInstallLayout& layout,
                                      const PrivateFileSystem& fileSystem = posixPrivateFileSystem());

// There is no Safari on this platform: the Safari web extension is never
// reported as embedded, and its settings cannot be opened.
bool safariExtensionAvailable();

}  // namespace HostInstaller

namespace FirefoxTexts {
inline constexpr std::string_view registered = "Registered Firefox native host at Mozilla/NativeMessagingHosts.";
}  // namespace FirefoxTexts

}  // namespace tavro
