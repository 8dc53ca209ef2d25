#pragma once
// Moving finished files into a user's folder. A name that is taken is never
// replaced: a local move is an atomic rename that refuses an existing target,
// and where that is impossible (another volume, a file system without it, a
// synced or network folder) the file is copied into a held part file
// (".tavro-part-<UUID>", held_temporary.h) that is committed under its name
// without replacing anything. The files of one download are published under
// one stem, all or none.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/download_destination.h"
#include "core/platform/destination_storage.h"

namespace tavro {

// The system calls publication makes that tests need to fail on purpose.
// Each returns 0 or -1 with errno set, like the call it stands for.
struct PublicationSystemCalls {
    std::function<int(const char* from, const char* to)> renameNoReplace;
    std::function<int(const char* from, const char* to)> link;
    std::function<long(int fd, const void* bytes, std::size_t count)> write;

    // renameat2(RENAME_NOREPLACE), link(2) and write(2).
    static const PublicationSystemCalls& system();
};

namespace OutputPublication {

namespace Limits {
inline constexpr std::size_t maxNameBytes = 255;
inline constexpr int maxAttempts = 10000;
inline constexpr std::size_t copyBufferBytes = 262144;
}  // namespace Limits

struct Sidecar {
    std::filesystem::path file;
    std::string suffix;  // published as stem + "." + suffix; empty: the stem alone

    bool operator==(const Sidecar&) const = default;
};

// What becomes of the files a publication had to copy, once their copies
// have their names: removed, or kept where they are (in a folder that goes
// as a whole later, so that a run that ends before then still has them).
enum class CopiedOriginals { removed, kept };

// Publishes `media` (suffix: its own extension) and `sidecars` into `folder`
// under `filename`, numbered " (n)" when a name is taken and `policy` allows.
// No name is chosen under which a file with a `missingSidecars` suffix lies.
// `storageKind` absent: the folder is classified by the system detector.
// Returns the media file's published path. Throws EngineError (badManifest
// for two files of one name, http for taken names and file-system failures)
// and CancellationError; on every failure the folder is as it was.
std::filesystem::path publish(const std::filesystem::path& media, const std::vector<Sidecar>& sidecars,
                              const std::filesystem::path& folder, const std::string& filename,
                              DownloadDestination::Collision policy,
                              const std::vector<std::string>& missingSidecars = {},
                              const std::optional<DestinationStorageKind>& storageKind = std::nullopt,
                              std::stop_token token = {},
                              const PublicationSystemCalls& calls = PublicationSystemCalls::system(),
                              CopiedOriginals originals = CopiedOriginals::removed);

// The stem cut on whole characters so that stem + suffix + extension stays
// within 255 bytes; "output" when nothing is left.
std::string cappedFilenameStem(const std::string& stem, const std::string& sequenceSuffix,
                               std::size_t maxExtensionBytes);

// The longest prefix of whole characters of `text` within `budget` bytes.
std::string graphemePrefixWithinBytes(const std::string& text, std::size_t budget);

}  // namespace OutputPublication

}  // namespace tavro
