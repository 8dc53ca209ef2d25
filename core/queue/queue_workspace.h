#pragma once
// The workspace as the queue uses it: what clients are shown, where a job's
// files go, whether a new download's queue, category and destination still
// hold, and which rows name a queue or category nobody can resolve.

#include <filesystem>
#include <optional>
#include <string>

#include "core/model/capture_job.h"
#include "core/model/download_destination.h"
#include "core/model/download_workspace.h"
#include "core/model/engine_error.h"
#include "core/model/job_summary.h"
#include "core/queue/queue_state.h"

namespace tavro {

// The workspace clients receive: the revision and the definitions, or, when
// the file could not be read, the empty workspace with the reason.
DownloadWorkspace workspaceView(const QueueState& state);

// The one answer to "which folder does this job's file go into", used by
// admission, listings, edits, restarts, duplicate matching, the archive and
// clean-up alike: the destination's folder, else the folder of the category
// with that id when it has one, else the default output folder; in standard
// form with symbolic links resolved.
std::filesystem::path effectiveFolder(const DownloadWorkspaceDefinitions& definitions,
                                      const std::filesystem::path& outputDirectory,
                                      const std::optional<DownloadDestination>& destination,
                                      const std::optional<std::string>& categoryId);

// The same folder as the user or the sending program chose it, before links
// are resolved; and the one judgement made on that form: a folder with a
// hidden component is refused (EngineError badManifest for a destination's
// own folder, http for a category's or the default one, as the engine
// words them). The admitted folder is the resolved one, so this runs
// wherever a job is admitted.
std::filesystem::path chosenFolder(const DownloadWorkspaceDefinitions& definitions,
                                   const std::filesystem::path& outputDirectory,
                                   const std::optional<DownloadDestination>& destination,
                                   const std::optional<std::string>& categoryId);
std::optional<EngineError> hiddenChosenFolder(const DownloadWorkspaceDefinitions& definitions,
                                              const std::filesystem::path& outputDirectory,
                                              const std::optional<DownloadDestination>& destination,
                                              const std::optional<std::string>& categoryId);

// A new download checked against the library and the workspace: its
// destination folder and file name and its browser file name must be safe,
// and its queue and category must still exist. A capture that names no
// category takes the one whose host is its page's host. Throws EngineError.
CaptureJob resolveWorkspaceIntent(const QueueState& state, CaptureJob capture);

// The row names a queue or category that is neither defined nor recorded as
// removed (after an unreadable workspace file, every row that names one).
bool unresolvedWorkspace(const DownloadWorkspaceDefinitions& definitions, const JobSummary& row);

}  // namespace tavro
