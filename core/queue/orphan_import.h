#pragma once
// Media files that lie in a folder without a library row pointing at them
// ("orphans"): the scan that finds them, their inspection and the library
// row each one becomes. The queue's import (job_queue_verification.cpp)
// decides against its rows; nothing here touches the queue's state, and
// nothing here moves, renames or deletes a file.
//
// The scan lists the folder's direct entries only. It never follows a
// symbolic link (an entry's own attributes decide), never enters a
// subfolder, skips hidden entries and the names downloads in progress use
// (".part", ".temp", unmerged ".f137" formats), leaves files alone that
// were modified in the last seconds, and reads at most a fixed number of
// entries, so a huge folder cannot hold the import up.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/file_check.h"
#include "core/model/file_identity.h"
#include "core/model/job_summary.h"
#include "core/util/clock.h"

namespace tavro {

namespace OrphanImportLimits {
// The library holds at most this many rows after an import.
inline constexpr std::size_t maxLibraryRows = 512;
// Files one recheck of a chosen folder inspects at most.
inline constexpr std::size_t folderRecheckCandidates = 100;
// Directory entries one scan reads at most, whatever they turn out to be.
inline constexpr std::size_t maxScannedEntries = 10'000;
// A file modified less than this long ago may still be written.
inline constexpr double settleSeconds = 15;
// A file dated up to this far ahead is left for a later scan too.
inline constexpr double futureToleranceSeconds = 60;
}  // namespace OrphanImportLimits

namespace OrphanImportMessages {
inline constexpr std::string_view folderUnreadable =
    "Could not read the selected folder. Check that it is available and readable.";
inline constexpr std::string_view libraryFull = "The Library is full. Remove history to make space for imported files.";
inline constexpr std::string_view notSaved = "Could not save the imported files to the Library. Your files were kept.";
inline constexpr std::string_view notAFolderURL = "Choose a local folder to recheck.";
}  // namespace OrphanImportMessages

// One media file found by a scan, with the identity it had then.
struct OrphanCandidate {
    std::filesystem::path file;
    FileIdentity identity;

    bool operator==(const OrphanCandidate&) const = default;
};

// "mp4", "mkv", "webm", "m4a" or "mov", in any letter case.
bool isOrphanMediaName(std::string_view fileName);
// A name a download in progress or a tool's temporary file uses: hidden,
// or a stem ending in ".part", ".temp", ".tmp", ".ytdl" or an unmerged
// format (".f" and digits).
bool isPartialFileName(std::string_view fileName);

// Paths compared the way rows and files meet: the path standardised ("."
// and ".." removed), its folder with symbolic links resolved, the file name
// itself as written (a link in the last component stays a link). Folders
// are resolved once per instance.
class CanonicalPaths {
public:
    std::string of(const std::filesystem::path& path);

private:
    std::map<std::string, std::string> folders_;
};

// The direct entries of `folder` that are media files no `known` canonical
// path names, in listing order, at most `limit` of them; see the header
// comment for what is skipped. `now` decides which files are still settling.
// Throws EngineError http folderUnreadable when the folder cannot be listed.
std::vector<OrphanCandidate> scanOrphans(const std::filesystem::path& folder, const std::set<std::string>& known,
                                         std::size_t limit, std::chrono::system_clock::time_point now,
                                         std::size_t maxEntries = OrphanImportLimits::maxScannedEntries);

// Inspects each candidate in order while it still has its scanned identity
// (the probe's time-out measured on `clock`); a candidate that changed
// before or during its inspection gets an inconclusive result without an
// identity. Stopping `token` ends the remaining inspections the same way.
std::vector<std::pair<OrphanCandidate, FileCheck>> inspectOrphans(
    const std::vector<OrphanCandidate>& candidates, const std::optional<std::filesystem::path>& probe,
    std::int64_t minimumBytes, double probeTimeoutSeconds, std::stop_token token, const MonotonicClock& clock);

// The library row of an imported file under `jobId`: done, or error for an
// invalid result; a `saved` result is kept as inconclusive with the
// tool-unavailable reason.
JobSummary importedOrphanRow(const std::string& jobId, const std::filesystem::path& file, const FileCheck& result);

// "file:" and a new random UUID in lower case.
std::string newOrphanJobId();

}  // namespace tavro
