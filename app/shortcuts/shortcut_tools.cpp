/*
 * Collects the tool paths and folders for one run, using /tmp when the lookup of the temporary
 * folder reports an error.
 */
#include "app/shortcuts/shortcut_tools.h"

#include <system_error>

#include "app/model/app_paths.h"

namespace tavro {

ShortcutTools ShortcutTools::lookUp(const AppPaths& paths) {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    return {paths.ffmpegURL(), paths.ffprobeURL(), paths.defaultOutput(), temporary};
}

}  // namespace tavro
