#pragma once
// The archive of earlier downloads ("jobs.archive.json" beside "jobs.json"):
// which jobs were already produced and checked, keyed by a digest of what the
// job asks for, with each produced file's size and SHA-256. It lets the job
// queue refuse or reuse a download done before and notice that an earlier
// output was deleted. Every change rewrites the whole file privately. Every
// read reads the file again, unless the archive carries a cache: then the
// entries as last read or written are used while the file keeps the identity
// (device, inode, size, modification time) it had then, so a library of
// thousands of downloads is not parsed again for every link admitted.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/model/capture_job.h"

namespace tavro {

namespace MediaArchiveLimits {
// Bytes read at a time while hashing a file.
inline constexpr std::size_t digestChunkBytes = 1'048'576;
}  // namespace MediaArchiveLimits

class ArtifactDigestCache;

// The entries of one archive file as last read or written; shared by the
// users of that file (the job queue keeps one). Safe from any thread.
class MediaArchiveCache {
public:
    MediaArchiveCache();
    ~MediaArchiveCache();
    MediaArchiveCache(const MediaArchiveCache&) = delete;
    MediaArchiveCache& operator=(const MediaArchiveCache&) = delete;

    struct State;
    const std::unique_ptr<State> state;
};

struct MediaArchive {
    struct Artifact {
        std::string path;    // absolute path of the file
        std::int64_t bytes;  // its size when recorded
        std::string sha256;  // 64 lower-case hexadecimal digits
        bool operator==(const Artifact&) const = default;
    };

    struct Entry {
        std::string identity;
        // The produced files, the main media file first; empty for a library
        // row that was taken in as verified without them.
        std::vector<Artifact> artifacts;
        std::optional<std::string> historicalPath;
        bool operator==(const Entry&) const = default;
    };

    std::filesystem::path url;
    // Absent: every operation reads the file.
    std::shared_ptr<MediaArchiveCache> cache;

    bool operator==(const MediaArchive&) const = default;

    // The archive that belongs to a jobs file: its last extension replaced by
    // "archive.json" ("jobs.json" -> "jobs.archive.json").
    static MediaArchive besideJobsFile(const std::filesystem::path& jobsFile);

    // Records the produced files of a finished job (the output and, when the
    // job asked for subtitles, their sidecar), replacing an earlier entry.
    // Throws EngineError::http "A requested output file is missing." when one
    // is missing, empty or not a regular file, and passes read, decoding and
    // write errors on; nothing is written unless every file was measured.
    void record(const CaptureJob& job, const std::filesystem::path& output) const;
    // The two halves of record(), so the files can be read (measured and
    // hashed, the slow part) away from a lock and the entry written later:
    // measure() throws what record() throws for the files; record() with
    // artifacts writes them under the job's identity as given. With a
    // cache, a file whose digest it holds for the file's present attributes
    // (hashed while it was downloaded, say) is not read again.
    static std::vector<Artifact> measure(const CaptureJob& job, const std::filesystem::path& output,
                                         ArtifactDigestCache* cache = nullptr);
    void record(const CaptureJob& job, std::vector<Artifact> artifacts) const;
    // Several measured records in one write of the file, in order (a later
    // record of the same identity replaces an earlier one): either all of
    // them are written or, when the write throws, none.
    void recordAll(std::vector<std::pair<CaptureJob, std::vector<Artifact>>> records) const;

    // The main file of the job's entry when every recorded file is still there
    // with its size and digest; absent otherwise, also when the archive cannot
    // be read. With a cache, a file whose identity is unchanged since it was
    // last hashed is not read again.
    std::optional<std::filesystem::path> verifiedOutput(const CaptureJob& job,
                                                        ArtifactDigestCache* cache = nullptr) const;

    // Whether the job's entry names a file in `folder` (a standardised,
    // resolved path) that no longer exists. False when the archive cannot be read.
    bool missingOriginal(const CaptureJob& job, const std::filesystem::path& folder) const;

    // A test of whether the archive as it is now has an entry under an
    // identity: it keeps the entries it read, so that a test for every row
    // of a large library costs one read. Throws read and decoding errors.
    std::function<bool(std::string_view identity)> knownIdentities() const;

    // Takes in verified library rows (capture, saved path) that have no entry
    // yet, without artifacts. Of two rows with one identity the later one
    // wins. Writes only when something was added.
    void rememberVerifiedRows(const std::vector<std::pair<CaptureJob, std::string>>& rows) const;
    // The same for rows already reduced to (archive identity, saved path): a
    // large library's seeding holds those instead of a capture per row.
    void rememberVerifiedIdentities(const std::vector<std::pair<std::string, std::string>>& rows) const;

    // The job's entry: by its identity, or for a browser-routed file by the
    // entry of the same job without its suggested name when the recorded file
    // carries that name. Throws read and decoding errors.
    std::optional<Entry> entry(const CaptureJob& job) const;

    // SHA-256 of a file's content, 64 lower-case hexadecimal digits. Throws
    // std::system_error when it cannot be opened or read.
    static std::string digest(const std::filesystem::path& path);
};

// A digest of what a job asks for: the video (for a page of a known video
// service without a browser file name) or the source link, the output
// choice, the quality choice, the destination and the browser file name.
std::string archiveIdentity(const CaptureJob& job);

// archiveIdentity of many jobs in turn. The canonical text of the output,
// quality and destination choices is kept from one job to the next: a
// library's rows mostly share them, and writing it out is a third of the
// work.
class ArchiveIdentities {
public:
    std::string of(const CaptureJob& job);

private:
    struct Choices {
        MediaOutput output;
        Selection selection;
        std::optional<DownloadDestination> destination;
        bool operator==(const Choices&) const = default;
    };
    std::optional<Choices> last_;
    std::string lastText_;
};

// Whether two captures ask for the same output, quality and browser file
// name, absent choices counting as their defaults; an absent `other` is a
// capture of defaults.
bool hasSameOutput(const CaptureJob& job, const std::optional<CaptureJob>& other);

void to_json(nlohmann::json& j, const MediaArchive::Artifact& artifact);
void from_json(const nlohmann::json& j, MediaArchive::Artifact& artifact);
void to_json(nlohmann::json& j, const MediaArchive::Entry& entry);
void from_json(const nlohmann::json& j, MediaArchive::Entry& entry);

}  // namespace tavro
