#pragma once
// The workspace file "jobs.workspace.json": the named queues and categories
// with the ids of removed ones (kept for ever, so rows saved before a
// removal stay resolvable). A file that breaks any rule is not repaired or
// partly used: the workspace is reported unreadable and the file is left for
// the user to restore.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/download_workspace.h"

namespace tavro {

struct WorkspaceFileRead {
    // Empty when the file is missing or unreadable.
    DownloadWorkspaceDefinitions definitions;
    bool unreadable = false;

    bool operator==(const WorkspaceFileRead&) const = default;
};

// Reads and checks the file; never throws. A missing file is an empty,
// usable workspace.
WorkspaceFileRead readWorkspaceFile(const std::filesystem::path& path);

// The definitions the bytes hold when they pass every rule: at most 32
// queues and 32 categories, distinct UUID ids, UUID removed ids not in use,
// queue names unique, not "Default" and well formed, categories as
// makeCategory builds them (names kept as trimmed). Absent otherwise.
std::optional<DownloadWorkspaceDefinitions> decodeWorkspaceFile(std::string_view bytes);

// The bytes written for the definitions (compact JSON); throws
// nlohmann::json::type_error for text that is not UTF-8.
std::string encodeWorkspaceFile(const DownloadWorkspaceDefinitions& definitions);

}  // namespace tavro
