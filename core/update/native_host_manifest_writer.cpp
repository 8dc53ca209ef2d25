#include "core/update/native_host_manifest_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "core/model/engine_error.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/update/chrome_extension_id.h"
#include "core/update/manifest_json_text.h"
#include "core/update/native_host_locations.h"
#include "core/update/update_files.h"
#include "core/util/text.h"

namespace tavro {
namespace {

bool isFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Writes `bytes` into each manifest folder whose browser folder exists.
// Returns the files written; throws the last failure when every folder tried
// failed.
std::vector<std::filesystem::path> writeToFolders(const std::filesystem::path& home,
                                                  std::span<const std::string> relativeFolders,
                                                  const std::string& bytes) {
    std::vector<std::filesystem::path> written;
    std::exception_ptr lastFailure;
    for (const std::string& relative : relativeFolders) {
        const std::filesystem::path folder = home / relative;
        if (!isFolder(folder.parent_path())) continue;
        try {
            createFolders(folder, 0700);
            const std::filesystem::path target = folder / NativeHostLocations::hostFileName;
            writePrivateSnapshot(bytes, target);
            written.push_back(target);
        } catch (const std::exception&) {
            lastFailure = std::current_exception();
        }
    }
    if (written.empty() && lastFailure) std::rethrow_exception(lastFailure);
    return written;
}

}  // namespace

std::string NativeHostManifestWriter::chromiumManifestData(std::string_view hostPath, std::string_view extensionId) {
    if (!ChromeExtensionId::isValid(extensionId)) throw EngineError::badManifest("invalid extension id");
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
    std::span<const std::string> firefoxExtensionIds) {
    const std::string chromium = chromiumManifestData(hostPath, chromeExtensionId);
    const std::string firefox =
        NativeHostLocations::firefoxManifestData(NativeHostLocations::hostName, hostPath, firefoxExtensionIds);

    Outcome outcome;
    outcome.written = writeToFolders(home, NativeHostLocations::macNativeMessagingRelativeDirs(), chromium);
    for (auto& path : writeToFolders(home, NativeHostLocations::macFirefoxNativeMessagingRelativeDirs(), firefox)) {
        outcome.written.push_back(std::move(path));
    }
    removeLegacyManifests(home);
    return outcome;
}

void NativeHostManifestWriter::removeLegacyManifests(const std::filesystem::path& home) {
    for (const std::string& relative : NativeHostLocations::macNativeMessagingRelativeDirs()) {
        const std::filesystem::path legacy = home / relative / NativeHostLocations::legacyHostFileName;
        static_cast<void>(::unlink(legacy.c_str()));
    }
}

}  // namespace tavro
