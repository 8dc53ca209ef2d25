#pragma once
// The job file "jobs.json" and its journal "jobs.journal" as one store of
// the queue's rows (see jobs_journal.h for the journal's form).
//
// A save appends the change since the last save to the journal: the rows
// that changed, in the job file's own redacted form, and where the others
// stand. That costs about as much as the change, not as the library: a
// change of one row in a library of 50,000 writes one line. A saved change
// survives the end of the process at once (it is in the file), and a
// flushing thread synchronises the journal right after, so a power loss can
// take at most the changes of the last few milliseconds (flushGathering); waitDurable()
// waits for that flush where a change must be on storage before anybody
// hears of it, and a flush somebody waits for is not put off to gather
// more changes (the changes saved meanwhile share it, as in a group commit).
//
// When the journal has grown past a share of the job file, the job file is
// written whole again on a thread of the store (from a picture of the rows,
// so saves go on meanwhile) and the journal starts over. Every step of that
// leaves files a later load reads back to the same rows, whenever the
// process or the machine stops. A clean close folds the journal into the
// job file the same way, so after it the job file alone is the library
// (what an earlier version, or a copy of that one file, reads).
//
// A journal whose last line was cut short loses only that line. A journal
// damaged anywhere else (also a tail zeroed in place, which is no cut) is
// set aside whole under a new numbered name (an
// earlier one is never replaced), the rows that can be trusted (the job
// file with the changes before the damage; each later change builds on the
// lost one) are written as a new job file, and journalSetAside() tells the
// owner (and whether the copy holds changes after the damage), who tells
// the user.
//
// Both files are created owner-only (0600); the journal is created whole
// (written, synchronised, renamed into place) and only ever appended to
// afterwards.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/private_snapshot_writer.h"
#include "core/queue/job_row_list.h"
#include "core/runtime/log_sink.h"
#include "core/util/clock.h"

namespace tavro {

namespace JobsStoreLimits {
// The journal is folded into the job file once it is longer than this and
// longer than the job file divided by compactBaseShare.
inline constexpr std::uint64_t compactFromBytes = 1024 * 1024;
inline constexpr std::uint64_t compactBaseShare = 8;
// How long the flushing thread gathers changes before one flush covers them
// all: the most a power loss can take of what was saved.
inline constexpr std::chrono::milliseconds flushGathering{10};
}  // namespace JobsStoreLimits

// A damaged journal a load set aside: where the whole of it is kept, and
// whether any change after the damage checks out there (a tail of zeros, or
// damage in the last change, leaves none).
struct SetAsideJournal {
    std::filesystem::path copy;
    bool changesAfterDamage = false;

    bool operator==(const SetAsideJournal&) const = default;
};

class JobsStore {
public:
    // A reading store (a command that only shows the library while no Tavro
    // runs) reads as an owner would and changes no file: a damaged or torn
    // journal is read up to the damage and left where it is for the next
    // owner to set aside or cut, nothing is folded at its close, and saves
    // throw.
    enum class Access { own, read };

    JobsStore(std::filesystem::path jobsFile, std::shared_ptr<const PrivateFileSystem> fileSystem,
              std::shared_ptr<LogSink> log = nullptr, std::shared_ptr<const WallClock> clock = nullptr,
              Access access = Access::own);
    ~JobsStore();

    JobsStore(const JobsStore&) = delete;
    JobsStore& operator=(const JobsStore&) = delete;

    // The rows of the job file with its journal applied; absent when there
    // is neither (a first start). A journal that belongs to another job
    // file (the job file was replaced behind the store's back) is set aside
    // as "jobs.journal.discarded-N" and logged; so is a damaged one, see
    // journalSetAside(). Throws QueueFileReadError and JobsFileDecodeError;
    // after a throw nothing may be saved over the files.
    std::optional<JobRowList> load();
    // The journal the last load set aside because of damage, whose changes
    // after it were not read: the user must hear where it is kept.
    std::optional<SetAsideJournal> journalSetAside() const;

    // Records `rows` as the library and answers a ticket for waitDurable.
    // Throws JobsFileSaveError (case write) when the change could not be
    // written; the store then stands as before the call.
    std::uint64_t save(const JobRowList& rows);
    // Takes `rows` as the saved rows when each holds the same contents as
    // the saved row at its place (the queue's own copies of what load()
    // gave, made afresh), so later saves tell the rows apart by identity
    // and write only what changed; rows that differ are left for the next
    // save. Writes nothing, but makes this store the files' owner, as a
    // save does: only an owner folds the journal at its close (a store that
    // only read the files, beside a running owner, leaves them be).
    void adopt(const JobRowList& rows);
    // Waits until every save up to `ticket` is on storage. Throws
    // JobsFileSaveError when synchronising failed: the next save then writes
    // the whole job file again.
    void waitDurable(std::uint64_t ticket);
    // What waitDurable answers, told instead of waited for: `then(true)` once
    // every save up to `ticket` is on storage, `then(false)` when
    // synchronising failed or the store closed before. It runs on the
    // caller's thread when the answer is known already, else on the store's
    // flushing thread, so it must be short and must not call the store.
    void whenDurable(std::uint64_t ticket, std::function<void(bool)> then);
    // Writes the job file whole with `rows` and starts a fresh journal, now
    // and on the calling thread. Throws JobsFileSaveError.
    void rewrite(const JobRowList& rows);

    // Stops the store's threads, synchronises the journal and, in an owner,
    // folds it into the job file and starts a fresh one; a fold that fails
    // leaves the journal as it was, which still holds every change. Saves
    // after it throw. Called by the destructor.
    void close();

    // For tests and benchmarks: the journal's length and how often the job
    // file was written whole since the store was made.
    std::uint64_t journalBytes() const;
    int rewrites() const;
    // Waits for a rewrite running in the background, if any.
    void waitForCompaction();
    // For tests, where a close meets the flushing thread: `probe` is called
    // with flusherSleeps when the flusher found nothing to do and is about
    // to sleep (the store's lock held), and with stoppingFlusher when
    // close() is about to stop it.
    enum class Step { flusherSleeps, stoppingFlusher };
    void setProbe(std::function<void(Step)> probe);

private:
    struct Journal;

    void appendLocked(std::unique_lock<std::mutex>& lock, const std::string& line);
    void rewriteLocked(std::unique_lock<std::mutex>& lock, const JobRowList& rows);
    std::shared_ptr<Journal> createJournal(const std::string& contents);
    // Writes `contents` to the new hidden file `staged` (owner-only),
    // synchronises it and opens it for appending, without renaming it into
    // place. Throws std::runtime_error with the system's reason; the file is
    // then gone.
    std::shared_ptr<Journal> stageJournal(const std::filesystem::path& staged, const std::string& contents) const;
    // Renames the journal to the first free "jobs.journal.discarded-N".
    // Throws QueueFileReadError.
    std::filesystem::path setJournalAside() const;
    // The close's fold of the journal into the job file.
    void foldLocked();
    void maybeCompactLocked();
    void compact(JobRowList rows, std::uint64_t through, std::uint64_t generation, std::stop_token stop);
    void flushLoop(std::stop_token stop);
    void wakeFlusherLocked();
    // The answer to a wait for `ticket`, when there is one yet.
    std::optional<bool> durabilityLocked(std::uint64_t ticket) const;
    bool answerableLocked() const;
    // Tells every waiter whose answer is known, with the lock let go.
    void answerWaiters(std::unique_lock<std::mutex>& lock);
    void log(LogLevel level, std::string event, std::string message, std::string code = {});

    const std::filesystem::path jobsFile_;
    const std::filesystem::path journalFile_;
    const std::shared_ptr<const PrivateFileSystem> fileSystem_;
    const std::shared_ptr<LogSink> log_;
    const std::shared_ptr<const WallClock> clock_;
    const bool reading_;

    mutable std::mutex mutex_;
    std::condition_variable flushed_;
    std::condition_variable flushWanted_;
    std::shared_ptr<Journal> journal_;
    bool baseExists_ = false;
    std::string baseDigest_;
    std::uint64_t baseBytes_ = 0;
    std::uint64_t journalBytes_ = 0;
    JobRowList saved_;
    // Tickets: one per appended line; durable_ trails written_.
    std::uint64_t written_ = 0;
    std::uint64_t durable_ = 0;
    // A compaction renamed a fresh journal into place and has not yet
    // synchronised the folder: a flush of it proves nothing until then.
    bool linkPending_ = false;
    // The journal's state on storage is uncertain (a failed write or flush):
    // the next save writes everything whole.
    bool broken_ = false;
    std::optional<std::string> flushFailure_;
    std::uint64_t flushFailedAt_ = 0;
    bool closed_ = false;
    bool owner_ = false;
    std::optional<SetAsideJournal> setAside_;
    bool flusherEnded_ = false;
    // Callers of waitDurable waiting now: the flusher does not gather then.
    int syncWaiters_ = 0;
    std::function<void(Step)> probe_;
    // The flusher sleeps until a line is owed: only then does a new line
    // need to wake it. While it gathers or flushes, it looks again anyway.
    bool flusherIdle_ = false;
    // A rewrite in the background and what it is called off by.
    bool compacting_ = false;
    std::uint64_t generation_ = 0;
    int rewrites_ = 0;
    std::condition_variable compactionDone_;
    struct DurableWaiter {
        std::uint64_t ticket;
        std::function<void(bool)> then;
    };
    std::vector<DurableWaiter> durableWaiters_;

    std::jthread compactor_;
    std::jthread flusher_;
};

}  // namespace tavro
