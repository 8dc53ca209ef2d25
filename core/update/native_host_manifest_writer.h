#pragma once
// Registers the native-messaging host with the browsers the caller chooses:
// the Chromium-family manifest goes into "NativeMessagingHosts" of each
// chosen Chromium-family browser folder under the home folder, the Firefox
// manifest into ~/.mozilla/native-messaging-hosts when Firefox is chosen,
// both named NativeHostLocations::hostFileName. A chosen browser's missing
// folders are made owner-only; nothing is made for a browser that is not
// chosen. Each manifest is replaced whole (a private file written beside it
// and renamed over it), so a browser never reads half of one. The earlier
// product's manifests are removed after.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

namespace NativeHostManifestWriter {

// The Chromium-family manifest: "allowed_origins" (the one origin of
// `extensionId`), "description" "Tavro native host", "name", "path" and
// "type" "stdio", in the text form of ManifestJsonText. Throws EngineError
// badManifest "invalid extension id" when ChromeExtensionId::isValid refuses
// the identifier, and "invalid native host path" when `hostPath` is not an
// absolute path in valid UTF-8. The identifier is normalised first.
std::string chromiumManifestData(std::string_view hostPath, std::string_view extensionId);

struct Outcome {
    // Every manifest written, Chromium-family browsers first, in list order.
    std::vector<std::filesystem::path> written;
    // The short names of the browsers written for, each once, in the same
    // order ("Chrome", "Chromium", ..., "Firefox").
    std::vector<std::string> browsers;
};

// Whether a manifest folder (relative to the home folder, as
// NativeHostLocations lists it) gets the manifest.
using FolderChoice = std::function<bool(const std::string& relativeFolder)>;

// Builds both manifests first (their errors write nothing; the Firefox one
// fails as NativeHostLocations::firefoxManifestData does), then writes
// them into the folders `chosen` accepts, asked once each. A browser whose
// folder cannot be made or written is skipped while another of its kind
// succeeds; when every chosen Chromium-family folder failed, or every
// chosen Firefox folder failed, the last failure is thrown as the file
// system reported it (std::system_error or PrivateSnapshotError) and the
// legacy manifests stay. Nothing chosen writes nothing, and is no failure.
Outcome writeManifests(const std::filesystem::path& home, std::string_view hostPath,
                       std::string_view chromeExtensionId, std::span<const std::string> firefoxExtensionIds,
                       const FolderChoice& chosen);

// Deletes NativeHostLocations::legacyHostFileName from every Chromium-family
// manifest folder; every failure (a missing file included) is ignored.
void removeLegacyManifests(const std::filesystem::path& home);

}  // namespace NativeHostManifestWriter

}  // namespace tavro
