#pragma once
// Which saved file may be opened for a row, and whether it may be handed to
// the desktop's opener. A row's file opens only from inside a folder the
// queue wrote to (the default output folder, the row's destination or
// admitted folder, a category's folder), after its links are resolved; and
// the desktop gets a file to *open* only when it is media in fact, not just
// by name: a ".desktop" entry, a script or a program called "x.mp4" is
// refused. Revealing shows a file in its folder and never opens it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"

namespace tavro {

namespace OpenOutputMessages {
inline constexpr std::string_view fileMissing = "The downloaded file is no longer available in its folder.";
inline constexpr std::string_view notPlayable =
    "Only media files can be played directly. Use Reveal to inspect this file in its folder.";
inline constexpr std::string_view couldNotOpen = "Could not open the downloaded file.";
}  // namespace OpenOutputMessages

// The folders a row's file may be opened from, each resolved and ending in
// "/": the output folder, the row's destination folder and admitted folder,
// and every category's folder, where present and not empty.
std::vector<std::string> allowedOutputFolders(const JobSummary& row, const std::filesystem::path& outputDirectory,
                                              const DownloadWorkspaceDefinitions& definitions);

// The row's file, links resolved, when the row is done with a file that did
// not fail its check, the file exists, is no folder and lies inside one of
// `allowedFolders`; else absent.
std::optional<std::filesystem::path> openableOutput(const JobSummary& row,
                                                    const std::vector<std::string>& allowedFolders);

// The file may go to the desktop's opener: a regular file that nobody may
// execute, with a playable extension, in which ffprobe (reading local files
// only) finds an audio or video stream of a media container, not a
// playlist. Without ffprobe nothing is handed over.
bool isDesktopPlayableMedia(const std::filesystem::path& file, const std::optional<std::filesystem::path>& ffprobe);

}  // namespace tavro
