/*
 * Derives the tool folder from a program's own path and hands out a tool there once
 * ToolLocationTrust accepts it.
 */
#include "core/update/bundled_helpers.h"

namespace tavro {

// A bare "Tavro" has no parent folders, so it gives the relative path "libexec/tavro".
std::filesystem::path BundledHelpers::directory(const std::filesystem::path& executable) {
    return executable.parent_path().parent_path() / "libexec" / "tavro";
}

std::optional<std::filesystem::path> BundledHelpers::executable(std::string_view name,
                                                                const std::filesystem::path& executable,
                                                                ToolOwner owner) {
    std::filesystem::path candidate = directory(executable) / name;
    if (!ToolLocationTrust::isTrustedExecutable(candidate, owner)) return std::nullopt;
    return candidate;
}

}  // namespace tavro
