#pragma once
// The name and path rules of the whole system: which file names and folder
// paths a download may be given. Every place where a destination or a name
// arrives (the protocol's schema check, the job queue, the engine, the review
// sheet) runs these same tests, so the messages reach users unchanged.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tavro {

struct CaptureJob;
struct DownloadDestination;

namespace DestinationLimits {
// Every caller of the component test uses this bound.
inline constexpr std::size_t maxComponentBytes = 160;
inline constexpr std::size_t maxFolderPathBytes = 1024;
}  // namespace DestinationLimits

namespace DestinationMessages {
inline constexpr std::string_view folder =
    "Choose an absolute local folder without parent or device path components.";
inline constexpr std::string_view filename = "Enter a safe filename without its extension.";
inline constexpr std::string_view browserFilename =
    "A browser filename must be a safe file name without a folder.";
inline constexpr std::string_view browserCredentials =
    "A routed browser file must be available without browser credentials.";
inline constexpr std::string_view hiddenFolder = "Choose a folder without hidden folders in its path.";
inline constexpr std::string_view missingFolder = "Choose a folder that exists.";
inline constexpr std::string_view startupFolder =
    "Choose a folder outside the folders whose files run when you log in.";
}  // namespace DestinationMessages

// One file-name component that is safe on every file system the files may
// travel to: no separators, no reserved device names, no trailing dot or
// space, no control or format characters.
bool validComponent(std::string_view text, std::size_t maxBytes);

// Throws EngineError badManifest with the folder message for anything that is
// not an absolute local path free of "." and ".." pieces.
void validateFolder(std::string_view path);

// Whether a folder path has a component that begins with "." (a hidden
// folder, "." or ".."). Downloads never go into such places: folders where
// programs keep settings and start-up entries are hidden. The one rule for
// every folder a user or another program chooses, judged on the path as it
// was chosen, never on its resolved form: a visible folder that is a link
// into a hidden one was chosen visibly and stays accepted.
bool hasHiddenComponent(std::string_view path);

// The test of a folder that another program names (a destination that
// arrives over the local protocol): validateFolder, then no component of
// the path as written begins with ".", the folder exists, and neither the
// path nor its resolved form lies in or is one of `startupFolders`
// (compared resolved too). Throws EngineError badManifest with the sentence
// of the first rule broken.
void validateReceivedFolder(std::string_view path, const std::vector<std::filesystem::path>& startupFolders);

// The destination test: the folder (when present) and the file name (when
// present); throws EngineError badManifest.
void validate(const DownloadDestination& destination);

// The test of a browser-suggested file name; throws EngineError badManifest.
void validateSuggestedFilename(const CaptureJob& job);

}  // namespace tavro
