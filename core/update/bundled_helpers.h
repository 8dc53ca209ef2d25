#pragma once
// The tools shipped inside the install folder. A program's executable lies
// in bin/ of its install folder (or of the development build tree, which
// mirrors it); the bundled tools (yt-dlp, deno, ffmpeg, ffprobe) lie in
// libexec/tavro/ of the same folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/update/tool_location_trust.h"

namespace tavro {

namespace BundledHelpers {
// "libexec/tavro" two levels above `executable`: for <install>/bin/Tavro,
// <install>/libexec/tavro. Purely lexical; nothing is looked at.
std::filesystem::path directory(const std::filesystem::path& executable);

// directory(executable)/name when that is an executable regular file in a
// trusted location (ToolLocationTrust); absent otherwise, also for a
// folder of that name or a file without execute permission.
std::optional<std::filesystem::path> executable(std::string_view name, const std::filesystem::path& executable,
                                                ToolOwner owner = ToolOwner::currentUser());
}  // namespace BundledHelpers

}  // namespace tavro
