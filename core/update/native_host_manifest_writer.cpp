/*
 * Builds the two native-messaging manifests in memory, then puts their bytes into the browser
 * folders the caller accepts. writeManifests drives the work: it makes both texts first, so a bad
 * argument throws before the disk is touched, then runs writeToFolders once for the
 * Chromium-family list and once for Firefox, and last unlinks the legacy files. Both passes add to
 * one Outcome. A throw from either pass skips the steps after it, but manifests already written
 * stay on disk.
 */
#include "core/update/native_host_manifest_writer.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/model/engine_error.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/update/chrome_extension_id.h"
#include "core/update/manifest_json_text.h"
#include "core/update/native_host_locations.h"
#include "core/update/update_files.h"
#include "core/util/text.h"

namespace tavro {
namespace {

// Writes `bytes` into each chosen manifest folder, making it (and what is
// missing above it) owner-only first, and adds each file written and its
// browser's name to `outcome`; throws the last failure when every chosen
// folder failed.
void writeToFolders(const std::filesystem::path& home, std::span<const std::string> relativeFolders,
                    std::span<const std::string> browserNames, const std::string& bytes,
                    const NativeHostManifestWriter::FolderChoice& chosen,
                    NativeHostManifestWriter::Outcome& outcome) {
    bool wroteAny = false;
    std::exception_ptr lastFailure;
    // The two lists are parallel: browserNames[i] names the browser of relativeFolders[i], so it
    // must be at least as long.
    for (std::size_t i = 0; i < relativeFolders.size(); ++i) {
        // Asked outside the try block, so an exception thrown by the caller's choice ends the
        // whole pass instead of counting as a failed folder.
        if (!chosen(relativeFolders[i])) continue;
        const std::filesystem::path folder = home / relativeFolders[i];
        try {
            createFolders(folder, 0700);
            const std::filesystem::path target = folder / NativeHostLocations::hostFileName;
            writePrivateSnapshot(bytes, target);
            outcome.written.push_back(target);
            wroteAny = true;
            const std::string& name = browserNames[i];
            // Two folders of one browser give two entries in `written` but one name here;
            // searching the vector, rather than using a set, keeps the list order.
            if (std::find(outcome.browsers.begin(), outcome.browsers.end(), name) == outcome.browsers.end())
                outcome.browsers.push_back(name);
        } catch (const std::exception&) {
            // Kept instead of thrown so that the folders after this one still get their turn; a
            // later failure replaces it.
            lastFailure = std::current_exception();
        }
    }
    // If one of three chosen folders succeeds, the other two errors are dropped and show only as
    // paths absent from `written`. With nothing chosen, lastFailure is null and the pass ends
    // quietly.
    if (!wroteAny && lastFailure) std::rethrow_exception(lastFailure);
}

}  // namespace

std::string NativeHostManifestWriter::chromiumManifestData(std::string_view hostPath, std::string_view extensionId) {
    if (!ChromeExtensionId::isValid(extensionId)) throw EngineError::badManifest("invalid extension id");
    // The empty test must come first, because front() on an empty view is undefined. A relative
    // path such as "bin/host" fails on its first character.
    if (hostPath.empty() || hostPath.front() != '/' || !text::isValidUtf8(hostPath)) {
        throw EngineError::badManifest("invalid native host path");
    }
    return ManifestJsonText::write({
        {"allowed_origins", std::vector<std::string>{ChromeExtensionId::allowedOrigin(extensionId)}},
        {"description", std::string("Tavro native host")},
        {"name", std::string(NativeHostLocations::hostName)},
        {"path", std::string(hostPath)},
        {"type", std::string("stdio")},
    });
}

NativeHostManifestWriter::Outcome NativeHostManifestWriter::writeManifests(
    const std::filesystem::path& home, std::string_view hostPath, std::string_view chromeExtensionId,
    std::span<const std::string> firefoxExtensionIds, const FolderChoice& chosen) {
    const std::string chromium = chromiumManifestData(hostPath, chromeExtensionId);
    const std::string firefox =
        NativeHostLocations::firefoxManifestData(NativeHostLocations::hostName, hostPath, firefoxExtensionIds);

    // Without a home folder every place would be taken relative to whatever
    // folder the program runs in.
    if (!home.is_absolute())
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "the home folder is not known");
    Outcome outcome;
    writeToFolders(home, NativeHostLocations::nativeMessagingRelativeDirs(),
                   NativeHostLocations::nativeMessagingBrowserNames(), chromium, chosen, outcome);
    // Every Firefox folder belongs to the same browser, so the name is repeated once per folder to
    // meet the parallel-list rule of writeToFolders.
    const std::vector<std::string> firefoxNames(NativeHostLocations::firefoxNativeMessagingRelativeDirs().size(),
                                                std::string(NativeHostLocations::firefoxName));
    writeToFolders(home, NativeHostLocations::firefoxNativeMessagingRelativeDirs(), firefoxNames, firefox, chosen,
                   outcome);
    // Covers every Chromium-family folder whatever `chosen` answered, and runs even when nothing
    // was chosen.
    removeLegacyManifests(home);
    return outcome;
}

void NativeHostManifestWriter::removeLegacyManifests(const std::filesystem::path& home) {
    for (const std::string& relative : NativeHostLocations::nativeMessagingRelativeDirs()) {
        const std::filesystem::path legacy = home / relative / NativeHostLocations::legacyHostFileName;
        static_cast<void>(::unlink(legacy.c_str()));
    }
}

}  // namespace tavro
