/*
 * Prefers the tool in the override folder, checked anew at each call, and otherwise returns the
 * path the caller supplied.
 */
#include "core/update/helper_store.h"

namespace tavro {

std::string HelperStore::executableName(std::string_view name) { return std::string(name); }

std::filesystem::path HelperStore::overrideDirectory(const std::filesystem::path& applicationSupport) {
    return applicationSupport / "helpers";
}

std::optional<std::filesystem::path> HelperStore::resolvedExecutable(
    std::string_view name, const std::filesystem::path& overrideRoot,
    const std::optional<std::filesystem::path>& bundled, ToolOwner owner) {
    std::filesystem::path candidate = overrideRoot / executableName(name);
    // An override that fails the check is passed over silently, with no error to the caller.
    if (ToolLocationTrust::isTrustedExecutable(candidate, owner)) return candidate;
    return bundled;
}

}  // namespace tavro
