#pragma once
// The hidden temporaries this system writes into folders a user sees (a
// download folder, a category's folder, the folder a clip goes to): a
// tool's output before it is published (a join, a thumbnail, a clip, an
// audio file), a copy on its way across volumes, a private staging folder.
// Each has a name that only this system writes,
//     ".tavro-<role>-<UUID><extension>"   a file (role: lower-case letters)
//     ".tavro-<UUID>"                     a folder
// with the UUID upper-case 8-4-4-4-12, and holds an exclusive flock(2) on
// itself for as long as the object that made it lives, in whichever process
// that is. A crash or a kill ends the process and the lock with it: what it
// left is then known by its name and its free lock, and the leftover sweep
// (leftover_sweep.h) removes it, while a temporary whose maker still runs
// is never touched.
//
// A tool writes into the file through its path (ffmpeg opens it again with
// -y, which keeps the file): the file stays under its name until it is
// published (renamed) or the object goes. Never remove it and create it
// again: the new file would be held by nobody.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/platform/file_descriptor.h"

namespace tavro {

namespace HeldTemporaryNames {
inline constexpr std::string_view prefix = ".tavro-";
// The longest extension (after its point) a held file may have.
inline constexpr std::size_t maxExtensionCharacters = 16;
// New names tried when a sweep elsewhere removes a temporary between its
// creation and its lock.
inline constexpr int creationAttempts = 8;
}  // namespace HeldTemporaryNames

// Which kind of held temporary a name has the form of; the form alone says
// nothing of whether anyone holds it.
enum class HeldTemporaryForm { none, file, folder };
HeldTemporaryForm heldTemporaryForm(std::string_view name);

class HeldTemporary {
public:
    // A new empty file "<folder>/.tavro-<role>-<UUID><extension>" (the
    // extension empty or a point and letters or digits), created
    // exclusively with `mode` less the umask, held and open for reading and
    // writing. Throws std::invalid_argument for a role or extension outside
    // the name's form, std::filesystem::filesystem_error with the folder's
    // errno otherwise.
    static HeldTemporary file(const std::filesystem::path& folder, std::string_view role,
                              std::string_view extension, mode_t mode = 0666);
    // A new folder "<parent>/<prefix><UUID>" of mode 0700, held. Only the
    // default prefix gives a name the sweep knows; another is for a folder
    // that is cleaned up otherwise (the scratch root's, at the restore).
    // Throws std::system_error.
    static HeldTemporary folder(const std::filesystem::path& parent,
                                std::string_view prefix = HeldTemporaryNames::prefix);

    HeldTemporary(HeldTemporary&& other) noexcept;
    HeldTemporary& operator=(HeldTemporary&& other) noexcept;
    HeldTemporary(const HeldTemporary&) = delete;
    HeldTemporary& operator=(const HeldTemporary&) = delete;
    // remove().
    ~HeldTemporary();

    const std::filesystem::path& path() const { return path_; }
    // The held file, open for reading and writing (a folder: for reading).
    int descriptor() const { return held_.get(); }

    // Removes what is at the path while it is still the held file or folder
    // (one published under another name stays where it went), then lets go
    // of the lock. Later calls do nothing. Never fails.
    void remove() noexcept;

private:
    HeldTemporary(std::filesystem::path path, FileDescriptor held, bool isFolder)
        : path_(std::move(path)), held_(std::move(held)), isFolder_(isFolder) {}

    std::filesystem::path path_;
    FileDescriptor held_;
    bool isFolder_ = false;
};

}  // namespace tavro
