#pragma once
// The override folder "helpers" in the support folder, where updated copies
// of yt-dlp and deno are installed (HelperUpdater), and the choice between
// an override copy and the copy inside the install folder. Only builds
// without a release team look here; a release build runs its bundled tools
// alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/tool_location_trust.h"

namespace tavro {

namespace HelperStore {
// The tool's file name for a tool name: on this platform the name itself.
std::string executableName(std::string_view name);

// `applicationSupport`/helpers.
std::filesystem::path overrideDirectory(const std::filesystem::path& applicationSupport);

// overrideRoot/name when that is an executable regular file in a trusted
// location (ToolLocationTrust); otherwise `bundled` unchanged (which may be
// absent, and is not examined again: BundledHelpers::executable already
// did). A missing override folder simply gives `bundled`. Nothing is
// cached, created or searched.
std::optional<std::filesystem::path> resolvedExecutable(std::string_view name,
                                                        const std::filesystem::path& overrideRoot,
                                                        const std::optional<std::filesystem::path>& bundled,
                                                        ToolOwner owner = ToolOwner::currentUser());
}  // namespace HelperStore

}  // namespace tavro
