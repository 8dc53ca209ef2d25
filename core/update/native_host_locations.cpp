/*
 * Holds fixed tables of browser folders, names and programs, answers which browsers a list of
 * folders covers, and builds the Firefox manifest. The three Chromium tables are parallel: row i
 * of each describes the same browser, so a row must be added, moved or removed in all of them
 * together. Each list is handed out as a span over a static vector, built on the first call and
 * kept until the program ends, so callers may hold on to the span.
 */
#include "core/update/native_host_locations.h"

#include <algorithm>
#include <array>

#include "core/model/engine_error.h"
#include "core/update/manifest_json_text.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// One row per Chromium-family browser: its user data folder under the home
// folder. The manifest folder is that folder's "NativeMessagingHosts".
constexpr std::array<std::string_view, 11> kChromiumProfileRoots = {
    ".config/google-chrome",
    ".config/google-chrome-beta",
    ".config/google-chrome-canary",
    ".config/google-chrome-for-testing",
    ".config/chromium",
    ".config/microsoft-edge",
    ".config/microsoft-edge-beta",
    ".config/BraveSoftware/Brave-Browser",
    ".config/BraveSoftware/Brave-Browser-Beta",
    ".config/vivaldi",
    ".config/opera",
};

// The browser each row of kChromiumProfileRoots belongs to, as the user
// knows it: a beta or a canary is the same browser.
constexpr std::array<std::string_view, 11> kChromiumBrowserNames = {
    "Chrome", "Chrome", "Chrome", "Chrome", "Chromium", "Edge", "Edge", "Brave", "Brave", "Vivaldi", "Opera",
};

// The program (a name of browserApps()) that stands for each row of
// kChromiumProfileRoots: each channel keeps a folder of its own.
constexpr std::array<std::string_view, 11> kChromiumAppNames = {
    "Chrome", "Chrome Beta", "Chrome Canary", "", "Chromium", "Edge", "Edge Beta", "Brave", "Brave Beta",
    "Vivaldi", "Opera",
};

// Matches the needle anywhere in a folder's text, so absolute and relative folders both work.
bool anyContains(std::span<const std::string> folders, std::string_view needle) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return folder.find(needle) != std::string::npos; });
}

}  // namespace

std::span<const std::string> NativeHostLocations::browserProfileRoots() {
    static const std::vector<std::string> roots(kChromiumProfileRoots.begin(), kChromiumProfileRoots.end());
    return roots;
}

// Derived from the profile folders, so the order always agrees with browserProfileRoots:
// ".config/chromium" gives ".config/chromium/NativeMessagingHosts" at the same index.
std::span<const std::string> NativeHostLocations::nativeMessagingRelativeDirs() {
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> out;
        for (const std::string_view root : kChromiumProfileRoots) out.push_back(std::string(root) + "/NativeMessagingHosts");
        return out;
    }();
    return folders;
}

std::span<const std::string> NativeHostLocations::nativeMessagingBrowserNames() {
    static const std::vector<std::string> names(kChromiumBrowserNames.begin(), kChromiumBrowserNames.end());
    return names;
}

// Each non-empty name must equal a name in browserApps() exactly, or a lookup by name finds no
// program. The row of ".config/google-chrome-for-testing" is empty, so callers must expect an
// empty string.
std::span<const std::string> NativeHostLocations::nativeMessagingAppNames() {
    static const std::vector<std::string> names(kChromiumAppNames.begin(), kChromiumAppNames.end());
    return names;
}

std::span<const std::string> NativeHostLocations::firefoxNativeMessagingRelativeDirs() {
    static const std::vector<std::string> folders{".mozilla/native-messaging-hosts"};
    return folders;
}

std::span<const std::string> NativeHostLocations::firefoxProfileRoots() {
    static const std::vector<std::string> folders{".mozilla/firefox"};
    return folders;
}

// Has ten entries against the eleven rows of the Chromium tables, so it must be searched by name
// and not by row: index 3 is Chromium here but Chrome for Testing there.
std::span<const NativeHostLocations::BrowserApp> NativeHostLocations::browserApps() {
    static const std::vector<BrowserApp> apps{
        {"Chrome", "/usr/bin/google-chrome-stable"},
        {"Chrome Beta", "/usr/bin/google-chrome-beta"},
        {"Chrome Canary", "/usr/bin/google-chrome-canary"},
        {"Chromium", "/usr/bin/chromium"},
        {"Edge", "/usr/bin/microsoft-edge-stable"},
        {"Edge Beta", "/usr/bin/microsoft-edge-beta"},
        {"Brave", "/usr/bin/brave-browser"},
        {"Brave Beta", "/usr/bin/brave-browser-beta"},
        {"Vivaldi", "/usr/bin/vivaldi-stable"},
        {"Opera", "/usr/bin/opera"},
    };
    return apps;
}

// Also true for the beta's folder, since "microsoft-edge-beta" contains the same text.
bool NativeHostLocations::includesEdge(std::span<const std::string> folders) {
    return anyContains(folders, "microsoft-edge");
}

bool NativeHostLocations::includesBrave(std::span<const std::string> folders) {
    return anyContains(folders, "BraveSoftware");
}

// Looks for the manifest folder, not the profile folder: a list with only ".mozilla/firefox" gives
// false.
bool NativeHostLocations::includesFirefox(std::span<const std::string> folders) {
    return anyContains(folders, ".mozilla/native-messaging-hosts");
}

std::string NativeHostLocations::firefoxManifestData(std::string_view hostName, std::string_view hostPath,
                                                     std::span<const std::string> allowedExtensions) {
    // Empty identifiers are dropped before the checks, so {"", "a"} leaves {"a"}, while {""}
    // leaves nothing and is refused below.
    std::vector<std::string> kept;
    for (const std::string& id : allowedExtensions) {
        if (!id.empty()) kept.push_back(id);
    }
    // Checked here so that bad text is reported as EngineError; ManifestJsonText::write would
    // throw std::invalid_argument for it instead.
    const bool textsValid = text::isValidUtf8(hostName) && text::isValidUtf8(hostPath) &&
                            std::all_of(kept.begin(), kept.end(), [](const std::string& id) { return text::isValidUtf8(id); });
    if (hostName.empty() || hostPath.empty() || kept.empty() || !textsValid) {
        throw EngineError::badManifest("invalid firefox native host parameters");
    }
    // The members go into a std::map, so their order in the text comes from the keys and not from
    // the order written here.
    return ManifestJsonText::write({
        {"allowed_extensions", std::move(kept)},
        {"description", std::string("Tavro native host")},
        {"name", std::string(hostName)},
        {"path", std::string(hostPath)},
        {"type", std::string("stdio")},
    });
}

}  // namespace tavro
