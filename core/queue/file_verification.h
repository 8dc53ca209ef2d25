#pragma once
// The pieces of the queue's file checks that hold no queue state: the
// limits, the rules that turn an inspection into the result a row gets, and
// the runner the inspections run on.
//
// A finished row points at a file that can change or vanish after the
// download. A check inspects the file (size, type, identity and, for media,
// an ffprobe duration) away from the queue's lock, then re-enters the queue
// and is applied only while the ledger still accepts its token and the row
// is still the finished row it was. The runner keeps at most a few
// inspections going at once, so a burst of finished downloads or a recheck
// of a large library cannot start dozens of ffprobe processes; each probe
// has its own time-out.
//
// An inspection that reads a file (the probe, the archive's hash) is made at
// most once per unchanged file: the queue remembers the last decisive result
// of each row with the identity it was made on (device, inode, size,
// modification and creation time from statx), and a later check whose file
// still has that identity takes the remembered result without opening it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/model/file_check.h"
#include "core/model/job_summary.h"
#include "core/model/media_archive.h"
#include "core/queue/job_attempt_ledger.h"

namespace tavro {

namespace FileCheckLimits {
// Inspections that run at the same time, over every kind of check
// (completion checks, recheck passes, orphan imports).
inline constexpr std::size_t maxConcurrentChecks = 2;
// How long one ffprobe run may take.
inline constexpr double probeTimeoutSeconds = 10;
// A plain file passes its check with any content.
inline constexpr std::int64_t plainFileMinimumBytes = 1;
}  // namespace FileCheckLimits

namespace FileCheckMessages {
inline constexpr std::string_view archiveNotUpdated =
    "Your media is saved; the local archive could not be updated. This item may download again.";
}  // namespace FileCheckMessages

// The outcome of one running check: the verdict written onto the row, or
// absent when the result was dropped. Several waiters may share it.
using FileCheckTask = std::shared_future<std::optional<FileCheck::Verdict>>;

// Waits for a check; a check that never ran (its runner went away) counts
// as dropped.
std::optional<FileCheck::Verdict> awaitFileCheck(const FileCheckTask& task);
// A task that is already over with `verdict`.
FileCheckTask settledFileCheck(std::optional<FileCheck::Verdict> verdict);

// Who started a recheck pass. An automatic pass (after a start, after a
// download) takes the remembered verdict of a file that has not changed; a
// recheck the user asked for probes every file again, so a verdict of an
// older or broken probe does not outlive the user's request.
enum class FileReviewOrigin { automatic, requested };

// One check reserved by a recheck pass: the row as it was when reserved, the
// check's token, and the running check of the same file it joins instead,
// if any.
struct FileReviewReservation {
    JobSummary job;
    JobVerificationToken token;
    std::optional<FileCheckTask> joined;
};

// The last decisive inspection of a row's file, with the identity it was
// made on (inside `check`).
struct RememberedFileCheck {
    std::string path;
    bool plainFile = false;
    FileCheck check;
};

// What the archive needs of a verified file, measured (sizes and hashes)
// with the lock released. `failed`: measuring was tried and did not succeed.
struct ArchiveMeasurement {
    std::optional<std::vector<MediaArchive::Artifact>> artifacts;
    bool failed = false;
};

// A plain-file row: its category is `file`, or its capture is of kind file.
bool isPlainFileRow(const JobSummary& row);

// The result as it stands against the file now at `path`: a result made on
// an identity comes back only while the file still has that identity
// (Completeness::revalidated); a result without one (a missing file, a
// link, an unreadable entry) is not about any file's content and comes back
// unchanged, except that a file seen missing which is there again is a
// changed file.
FileCheck resultOnDisk(const FileCheck& check, const std::filesystem::path& path);

// A media row inspected without a probe cannot count as saved: it is kept
// as inconclusive with the tool-unavailable reason and no duration.
FileCheck resultForMediaRow(const FileCheck& check);

// Whether a result may be reused for an unchanged file: it is decisive
// (verified, or invalid about a file that has an identity).
bool isRememberable(const FileCheck& check);

// `check` while the file at `path` still has the identity it was made on
// (a move within its volume keeps it); nothing for a changed file or a
// check without an identity.
std::optional<FileCheck> stillHolds(const std::optional<FileCheck>& check, const std::filesystem::path& path);

// Runs the inspections of file checks on at most `limit` threads, in the
// order they were submitted, and the passes that wait for them on threads
// of their own (a pass never takes a check thread, so passes waiting for
// checks cannot starve them).
class FileCheckRunner {
public:
    explicit FileCheckRunner(std::size_t limit = FileCheckLimits::maxConcurrentChecks);
    // Queued work that has not started is dropped (its waiters see it as
    // dropped); running work is waited for, as are the passes, which are
    // asked to stop. Called on one of its own threads, that thread is let go.
    ~FileCheckRunner();
    // What the destructor does, at once: afterwards nothing new is taken.
    void close();

    FileCheckRunner(const FileCheckRunner&) = delete;
    FileCheckRunner& operator=(const FileCheckRunner&) = delete;

    void submit(std::function<void()> work);
    void startPass(std::function<void(std::stop_token)> work);

private:
    struct Shared;
    struct Pass;
    std::shared_ptr<Shared> shared_;
    std::mutex passesMutex_;
    std::vector<std::unique_ptr<Pass>> passes_;
    bool closed_ = false;
};

}  // namespace tavro
