#pragma once
// One edit of the workspace applied to copies of the definitions and rows:
// named queues are created, renamed, stopped and removed, categories
// created, changed and removed, rows assigned to a queue or a category, and
// a held row given a destination. Rows are targeted by their desktop
// revision, so an edit aimed at a row that changed since the client looked
// is refused as stale. Nothing here touches the queue's state or a file:
// the queue saves the copies and adopts them only after the save.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/download_workspace.h"
#include "core/model/download_workspace_edit.h"
#include "core/model/job_summary.h"
#include "core/queue/job_rows.h"

namespace tavro {

struct WorkspaceEditOutcome {
    // The definitions after the edit (equal to the stored ones for an edit
    // of rows).
    DownloadWorkspaceDefinitions definitions;
    // The rows after an edit of rows; absent for an edit of the definitions.
    std::optional<JobRowList> rows;
};

// The edit applied to copies. Throws EngineError with the answer to give:
// badManifest for a stale target, a full workspace or a broken rule (the
// rule's own sentence), badManifest "Invalid download workspace edit." for
// anything else that went wrong.
WorkspaceEditOutcome applyWorkspaceEdit(const DownloadWorkspaceEdit& edit,
                                        const DownloadWorkspaceDefinitions& definitions, const JobRows& rows);

// The positions of the targeted rows, in target order: each target must
// name a row whose desktop revision is the one quoted, ids must not repeat,
// and there must be 1 to 100 targets. Absent otherwise.
std::optional<std::vector<std::size_t>> workspaceTargets(const JobRows& rows,
                                                         const std::vector<DesktopJobTarget>& targets);

// A folder an edit may set: the destination rules' absolute local path
// without "." or ".." pieces, with no hidden (dot) folder on the way, naming
// a folder that exists. Throws EngineError badManifest.
void validateWorkspaceFolder(std::string_view folder);

}  // namespace tavro
