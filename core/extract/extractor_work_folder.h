#pragma once
// Private folders for the files of one extractor run (the cookie file, the
// subtitle output). They live under a per-user folder of mode 0700 rather than
// the shared temporary folder, so no other user can read a cookie file or
// plant a file where a run expects its own; each run's folder has an
// unguessable name and is removed when the run ends.
//
// Several processes of the system may share one base. Each run holds an
// exclusive flock(2) on its folder for as long as it lives, and the start-up
// sweep removes only folders nobody holds: what a crashed or killed run left.

#include <filesystem>
#include <string_view>

#include "core/platform/file_descriptor.h"

namespace tavro {

class ExtractorWorkFolder {
public:
    // $XDG_RUNTIME_DIR/tavro-extractor when the runtime folder exists,
    // else $XDG_CACHE_HOME/Tavro/extractor (default ~/.cache).
    static std::filesystem::path defaultBase();

    // Creates `base` (mode 0700) when missing and refuses one that is a
    // symbolic link, not a folder or owned by someone else. Throws
    // std::system_error.
    static void prepareBase(const std::filesystem::path& base);

    // Removes what runs of an earlier session left behind (a crash, a kill):
    // run folders whose lock is free. Folders of live runs, in this process
    // or another, stay. Ignores every failure.
    static void sweep(const std::filesystem::path& base);

    // A new folder "<prefix>XXXXXX" inside the prepared base, locked until
    // the object goes. Throws std::system_error.
    ExtractorWorkFolder(const std::filesystem::path& base, std::string_view prefix);
    ~ExtractorWorkFolder();
    ExtractorWorkFolder(const ExtractorWorkFolder&) = delete;
    ExtractorWorkFolder& operator=(const ExtractorWorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    FileDescriptor lock_;  // the folder itself, holding the run's flock
};

namespace ExtractorWorkFolderNames {
inline constexpr std::string_view runPrefix = "tavro-extractor-";
inline constexpr std::string_view subtitlePrefix = "tavro-subtitles-";
// New names tried when a sweep elsewhere removes a folder between its
// creation and its lock.
inline constexpr int creationAttempts = 8;
}  // namespace ExtractorWorkFolderNames

}  // namespace tavro
