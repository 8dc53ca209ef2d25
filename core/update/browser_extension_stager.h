#pragma once
// Stages the browser extension shipped in the install folder
// (share/tavro/extension) into a folder of the support folder, from which
// the user loads it into a Chromium-family browser as an unpacked
// extension. Only the files of an allowlist are copied; every source file
// is read without following a symbolic link anywhere below the source
// folder, and the SHA-256 of each is recorded in a state file. A later call
// does nothing while the staged copy holds exactly those files with those
// digests and was made for the expected version; otherwise a complete new
// copy is built in a hidden folder beside the staged one and exchanged with
// it in one step (renameat2 RENAME_EXCHANGE), so the staged folder is never
// changed in place.
//
// None of these may be a symbolic link: the source folder and everything
// read inside it, the staged folder and its parent, the state file and its
// parent, and every entry of the staged copy.
//
// Every failure found by the stager itself is EngineError badManifest with
// a sentence naming what was wrong; file-system failures while creating,
// writing and moving pass through as std::system_error (or, for the state
// file, PrivateSnapshotError). A failure before anything is written leaves
// the disk as it was; a failure while copying or moving leaves the previous
// staged folder as it was; a failure writing the state file leaves the new
// copy without a matching state, which the next call copies again.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavro {

struct BrowserExtensionStageOutcome {
    enum class Kind {
        staged,           // a new copy was put in place
        alreadyUpToDate,  // nothing was written
    };

    Kind kind = Kind::alreadyUpToDate;
    // The staged-folder argument itself, as given.
    std::filesystem::path directory;
    // For `staged`: the number of allowlisted paths.
    std::size_t fileCount = 0;

    static BrowserExtensionStageOutcome staged(std::filesystem::path directory, std::size_t fileCount) {
        return {Kind::staged, std::move(directory), fileCount};
    }
    static BrowserExtensionStageOutcome alreadyUpToDate(std::filesystem::path directory) {
        return {Kind::alreadyUpToDate, std::move(directory), 0};
    }
    bool operator==(const BrowserExtensionStageOutcome&) const = default;
};

namespace BrowserExtensionStager {

// Where the application stages the extension inside its support folder.
inline constexpr std::string_view stagedDirectoryName = "Extension";
inline constexpr std::string_view stateFileName = "extension-stage-state.json";

// The largest source file that is staged; larger ones fail as unreadable.
inline constexpr std::int64_t maximumFileBytes = 8 * 1024 * 1024;
// The largest state file that is read back; a larger one is out of date.
inline constexpr std::int64_t maximumStateBytes = 1024 * 1024;

// The 34 relative paths ("/"-separated) of the extension that are staged.
std::span<const std::string> runtimeAllowlist();

// Brings `stagedDirectory` in step with `bundledDirectory`. Checks, in
// order: the expected version is not empty; the allowlist (not empty; no
// empty, absolute or backslashed path; no empty, "." or ".." component; no
// repeats; "manifest.json" among them); the source folder is a real
// folder; no symbolic link at the staged folder's parent, the staged
// folder, the state file's parent or the state file; the state file lies
// outside the staged folder (its parent's links resolved). Then every
// allowlisted file is read and hashed, and the source "manifest.json" must
// carry the expected version as its "version" string. With `force` false and
// the staged copy up to date, nothing is written.
BrowserExtensionStageOutcome syncIfNeeded(const std::filesystem::path& bundledDirectory,
                                          const std::filesystem::path& stagedDirectory,
                                          const std::filesystem::path& stateFile, std::string_view expectedVersion,
                                          std::span<const std::string> allowedRelativePaths, bool force);

// The "version" string of an extension manifest's bytes; absent when they
// are not a JSON object with a string "version". Never throws.
std::optional<std::string> manifestVersion(std::string_view manifestBytes);

}  // namespace BrowserExtensionStager

}  // namespace tavro
