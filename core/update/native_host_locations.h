#pragma once
// Where browsers look for native-messaging host manifests on this platform,
// the browsers' profile folders, the browsers themselves, and the Firefox
// manifest's bytes. Folders are relative to the user's home folder.
//
// The list names keep their historical "mac" prefix so every caller uses one
// vocabulary; they hold this platform's folders: Chromium-family browsers
// under ~/.config/<browser>/ (manifests in its "NativeMessagingHosts"),
// Firefox under ~/.mozilla/. Browsers that do not exist here (Arc) are left
// out; Vivaldi and Opera, which exist only here, are added.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

namespace NativeHostLocations {

// The manifest's file name in every browser's folder.
inline constexpr std::string_view hostFileName = "com.tavro.host.json";
// The earlier product's manifest, removed from the Chromium-family folders.
inline constexpr std::string_view legacyHostFileName = "com.zendrofel.host.json";
// The host's name inside the manifests.
inline constexpr std::string_view hostName = "com.tavro.host";
// The Firefox add-on identifier of our browser extension.
inline constexpr std::string_view firefoxExtensionId = "tavro-webext@tavro.app";
inline constexpr std::string_view safariExtensionBundleIdentifier = "com.tavro.app.safari-extension";

// The Chromium-family manifest folders and, in the same order, the same
// browsers' profile folders (their user data folders).
std::span<const std::string> nativeMessagingRelativeDirs();
std::span<const std::string> browserProfileRoots();
// The short name of the browser of each Chromium-family manifest folder, in
// the same order ("Chrome" for its beta, canary and testing builds too).
std::span<const std::string> nativeMessagingBrowserNames();
// The program of the browser of each Chromium-family manifest folder, in the
// same order: the `name` of its entry in browserApps(), empty where the
// browser has no program here (Chrome for Testing).
std::span<const std::string> nativeMessagingAppNames();
inline constexpr std::string_view firefoxName = "Firefox";
std::span<const std::string> firefoxNativeMessagingRelativeDirs();
std::span<const std::string> firefoxProfileRoots();

struct BrowserApp {
    std::string name;  // the short name shown to the user
    std::string path;  // the absolute path of the browser's program
    bool operator==(const BrowserApp&) const = default;
};

// The Chromium-family browsers a user may have installed, by their
// programs' usual paths (Chrome for Testing has none).
std::span<const BrowserApp> browserApps();

// Whether any of `folders` contains, case-sensitively, the folder name of
// Edge ("microsoft-edge"), Brave ("BraveSoftware") or Firefox
// (".mozilla/native-messaging-hosts"). False for an empty list.
bool includesEdge(std::span<const std::string> folders);
bool includesBrave(std::span<const std::string> folders);
bool includesFirefox(std::span<const std::string> folders);

// The Firefox manifest: "allowed_extensions" (the non-empty entries of
// `allowedExtensions`, in order; entries of white space alone stay),
// "description" "Tavro native host", "name", "path" and "type" "stdio",
// written as ManifestJsonText does. Throws EngineError badManifest
// "invalid firefox native host parameters" when the name or the path is
// empty, no entry is left, or a text is not valid UTF-8.
std::string firefoxManifestData(std::string_view hostName, std::string_view hostPath,
                                std::span<const std::string> allowedExtensions);

}  // namespace NativeHostLocations

}  // namespace tavro
