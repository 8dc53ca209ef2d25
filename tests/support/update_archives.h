#pragma once
// Release archives and install folders for the update tests, made with
// libarchive and the file system by the test itself.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/update/install_manifest.h"

namespace tavro::testkit {

struct ArchiveEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo, characterDevice };
    Kind kind = Kind::file;
    std::string path;
    std::string data;    // a file's bytes
    mode_t mode = 0644;  // permission bits, set-user bits included
    std::string target;  // a link's target

    static ArchiveEntry file(std::string path, std::string data, mode_t mode = 0644) {
        return {Kind::file, std::move(path), std::move(data), mode, {}};
    }
    static ArchiveEntry folder(std::string path) { return {Kind::folder, std::move(path), {}, 0755, {}}; }
    static ArchiveEntry symlink(std::string path, std::string target) {
        return {Kind::symlink, std::move(path), {}, 0777, std::move(target)};
    }
    static ArchiveEntry hardlink(std::string path, std::string target) {
        return {Kind::hardlink, std::move(path), {}, 0644, std::move(target)};
    }
};

enum class ArchiveFormat { zip, tarGzip };

// The bytes of an archive holding `entries` in order.
std::string makeArchive(const std::vector<ArchiveEntry>& entries, ArchiveFormat format = ArchiveFormat::zip);

struct InstallFolderOptions {
    std::string version = "1.2.0";
    std::string bundleIdentifier = "com.tavro.app";
    std::string executable = "Tavro";
    std::optional<std::string> teamIdentifier;
    // When set, the main program also writes "started <version>" to this file.
    std::optional<std::filesystem::path> launchMarker;
};

// Writes a small, complete install folder at `root` (created): bin/<exe>, a
// shell script that prints the version; bin/TavroHost; libexec/tavro/tool;
// share/tavro/extension/manifest.json; a link lib/current -> ../share/tavro;
// and the install manifest listing them. Returns the manifest.
InstallManifest writeInstallFolder(const std::filesystem::path& root, const InstallFolderOptions& options = {});

// Entries of `root` as a manifest lists them.
std::vector<InstallManifestEntry> describeInstallTree(const std::filesystem::path& root);

// Rewrites the manifest of the folder at `root` from what it holds now.
void rewriteInstallManifest(const std::filesystem::path& root, InstallManifest manifest);

// The archive entries of the folder at `root`, placed under `topName/`.
std::vector<ArchiveEntry> archiveEntriesOf(const std::filesystem::path& root, const std::string& topName);

// What bin/<exe> of the install at `root` prints when run; empty when it
// does not run.
std::string runInstalledProgram(const std::filesystem::path& root, const std::string& executable = "Tavro");

}  // namespace tavro::testkit
