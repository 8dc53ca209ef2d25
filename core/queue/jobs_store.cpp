#include "core/queue/jobs_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/platform/file_descriptor.h"
#include "core/queue/jobs_file.h"
#include "core/queue/jobs_file_reader.h"
#include "core/queue/jobs_journal.h"
#include "core/queue/queue_files.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// The whole job file for `rows`; absent when `stop` was asked first.
std::optional<std::string> encodeAll(const JobRowList& rows, std::stop_token stop = {}) {
    std::string bytes = "[";
    bytes.reserve(rows.size() * 1024 + 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % 256 == 0 && stop.stop_requested()) return std::nullopt;
        if (i > 0) bytes += ',';
        bytes += encodeStoredRow(rows[i]->summary());
    }
    bytes += ']';
    return bytes;
}

std::string errorText(int code) { return std::strerror(code); }

// The bytes [from, to) of a file.
std::string readRange(const fs::path& path, std::uint64_t from, std::uint64_t to) {
    std::string bytes;
    if (to <= from) return bytes;
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0) throw JobsFileSaveError(JobsFileSaveError::Case::write, errorText(errno));
    const FileDescriptor file(raw);
    bytes.resize(to - from);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(file.get(), bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw JobsFileSaveError(JobsFileSaveError::Case::write, "the journal ended early");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Appends `bytes` to `fd` and answers how many went out: fewer than all
// when a write failed, with errno saying why.
std::size_t appendAll(const PrivateFileSystem& fileSystem, int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = fileSystem.append(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Whether a change that checks out follows the damage of `journal`: one
// the copy set aside holds and the library did not read.
bool changesAfterDamage(const JobsJournalContents& journal) {
    return std::any_of(journal.lines.begin(), journal.lines.end(), [&](const JobsJournalContents::Line& line) {
        return line.kind == JobsJournalContents::Line::Kind::change && line.begin > *journal.damagedAt;
    });
}

}  // namespace

struct JobsStore::Journal {
    Journal(int fd, const PrivateFileSystem& fileSystem) : fd(fd), fileSystem(fileSystem) {}
    ~Journal() { fileSystem.close(fd); }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const int fd;
    const PrivateFileSystem& fileSystem;
};

JobsStore::JobsStore(fs::path jobsFile, std::shared_ptr<const PrivateFileSystem> fileSystem, std::shared_ptr<LogSink> log,
                     std::shared_ptr<const WallClock> clock, Access access)
    : jobsFile_(std::move(jobsFile)),
      journalFile_(journalFilePath(jobsFile_)),
      fileSystem_(fileSystem ? std::move(fileSystem)
                             : std::shared_ptr<const PrivateFileSystem>(std::make_shared<PosixPrivateFileSystem>())),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()),
      reading_(access == Access::read) {
    // A reading store writes nothing, so it has nothing to flush.
    if (!reading_) flusher_ = std::jthread([this](std::stop_token stop) { flushLoop(stop); });
}

JobsStore::~JobsStore() { close(); }

void JobsStore::log(LogLevel level, std::string event, std::string message, std::string code) {
    if (!log_) return;
    LogEvent record;
    record.ts = clock_->now();
    record.level = level;
    record.event = std::move(event);
    record.message = std::move(message);
    if (!code.empty()) record.code = std::move(code);
    log_->log(record);
}

std::optional<JobRowList> JobsStore::load() {
    std::optional<JobsFileContents> base = readJobsFile(jobsFile_);
    const std::optional<std::string> journalText = readQueueFile(journalFile_);

    std::unique_lock lock(mutex_);
    journal_.reset();
    setAside_.reset();
    baseExists_ = base.has_value();
    baseDigest_ = base ? base->digest : std::string();
    baseBytes_ = base ? base->bytes : 0;
    journalBytes_ = 0;
    JobRowList rows = base ? std::move(base->rows) : JobRowList();
    bool found = base.has_value();

    if (journalText) {
        const JobsJournalContents journal = readJobsJournal(*journalText);
        // Which of its changes apply to this job file: all of them when it
        // is the journal's base; those after the last compaction that wrote
        // this very file; none when the file is neither.
        std::optional<std::uint64_t> from;
        if (journal.baseDigest && *journal.baseDigest == baseDigest_) from = 0;
        for (const auto& line : journal.lines) {
            if (line.kind == JobsJournalContents::Line::Kind::compaction && baseExists_ &&
                line.digest == baseDigest_)
                from = line.through;
        }
        // Without a base none of its changes is read; a reading store leaves
        // it for the next owner to set aside.
        if (!from && !reading_) {
            const fs::path aside = setJournalAside();
            if (journal.damagedAt == 0) {
                // Its first line is damaged: whose changes these are is
                // unknown, so none is read, and the user hears of it.
                setAside_ = SetAsideJournal{aside, changesAfterDamage(journal)};
                log(LogLevel::error, "queue.journalDamaged",
                    "The download library's journal is damaged; it was kept as " + aside.filename().string() +
                        " and the library was read without its changes.",
                    "journalDamaged");
            } else {
                log(LogLevel::warn, "queue.journalDiscarded",
                    "The download library's journal belongs to another copy of the library and was kept as " +
                        aside.filename().string() + ".",
                    "journalMismatch");
            }
        } else if (from) {
            // Each change builds on the one before it: none after damage
            // can be trusted.
            const bool lost = journal.damagedAt && *journal.damagedAt >= *from;
            std::size_t applied = 0;
            for (const auto& line : journal.lines) {
                if (line.kind != JobsJournalContents::Line::Kind::change || line.begin < *from) continue;
                if (lost && line.begin >= *journal.damagedAt) break;
                rows = applyJournalChange(rows, line.json);
                found = true;
                ++applied;
            }
            if (reading_) {
                // Read up to the damage or the torn tail; the files stay
                // as they are for the next owner.
            } else if (journal.damagedAt) {
                // Set aside whole before anything is written, then the rows
                // read become the library, in a job file of their own with
                // a fresh journal.
                const fs::path aside = setJournalAside();
                if (lost) {
                    setAside_ = SetAsideJournal{aside, changesAfterDamage(journal)};
                    log(LogLevel::error, "queue.journalDamaged",
                        "The download library's journal is damaged after " + std::to_string(applied) +
                            " readable changes; it was kept as " + aside.filename().string() +
                            " and the library was read without the changes after the damage.",
                        "journalDamaged");
                } else {
                    log(LogLevel::warn, "queue.journalDamaged",
                        "The download library's journal is damaged only where the job file holds its changes "
                        "already; it was kept as " + aside.filename().string() + ".",
                        "journalDamaged");
                }
                try {
                    rewriteLocked(lock, rows);
                } catch (const JobsFileSaveError& error) {
                    // The next save writes the library whole.
                    broken_ = true;
                    log(LogLevel::warn, "queue.saveFailed", error.detail(), error.code());
                }
            } else {
                if (journal.torn) {
                    log(LogLevel::warn, "queue.journalTorn",
                        "The last change of the download library's journal was cut short and is ignored.",
                        "journalTorn");
                }
                const int fd = fileSystem_->openAppend(journalFile_.c_str());
                if (fd < 0) throw QueueFileReadError(journalFile_, errno);
                auto opened = std::make_shared<Journal>(fd, *fileSystem_);
                // A change cut short, or one without its line feed, would
                // hide every change appended after it.
                if ((journal.torn || journal.unterminated) &&
                    fileSystem_->truncate(fd, static_cast<off_t>(journal.validBytes)) != 0)
                    throw QueueFileReadError(journalFile_, errno);
                journalBytes_ = journal.validBytes;
                if (journal.unterminated) {
                    log(LogLevel::warn, "queue.journalMended",
                        "The last change of the download library's journal had lost its line feed; it was read and "
                        "its line ended.",
                        "journalUnterminated");
                    // Synchronised with the next change; until then a
                    // restart reads and ends the line again. Failing that,
                    // the next save writes the library whole.
                    if (appendAll(*fileSystem_, fd, "\n") == 1) {
                        ++journalBytes_;
                    } else {
                        broken_ = true;
                    }
                }
                journal_ = std::move(opened);
            }
        }
    }
    saved_ = rows;
    if (!found) return std::nullopt;
    return rows;
}

std::optional<SetAsideJournal> JobsStore::journalSetAside() const {
    const std::lock_guard guard(mutex_);
    return setAside_;
}

fs::path JobsStore::setJournalAside() const {
    // Each copy may be the only one of changes a user wants back: none is
    // ever replaced.
    constexpr int mostCopies = 10'000;
    for (int n = 1;; ++n) {
        fs::path aside = journalFile_;
        aside += ".discarded-" + std::to_string(n);
        if (fileSystem_->renameNoReplace(journalFile_.c_str(), aside.c_str()) == 0) return aside;
        if (errno != EEXIST || n == mostCopies) throw QueueFileReadError(journalFile_, errno);
    }
}

std::uint64_t JobsStore::save(const JobRowList& rows) {
    std::unique_lock lock(mutex_);
    if (closed_ || reading_)
        throw JobsFileSaveError(JobsFileSaveError::Case::write, "The download library is closed.");
    owner_ = true;
    if (!baseExists_ || broken_) {
        rewriteLocked(lock, rows);
        return written_;
    }
    const RowListChange change = RowListChange::between(saved_, rows);
    if (change.unchanged(saved_.size())) {
        saved_ = rows;
        return written_;
    }
    appendLocked(lock, journalChangeLine(change));
    saved_ = rows;
    maybeCompactLocked();
    return written_;
}

void JobsStore::adopt(const JobRowList& rows) {
    const std::lock_guard guard(mutex_);
    owner_ = !reading_;
    if (rows.size() != saved_.size()) return;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] != saved_[i] && !(rows[i]->packed() == saved_[i]->packed())) return;
    }
    saved_ = rows;
}

void JobsStore::appendLocked(std::unique_lock<std::mutex>&, const std::string& line) {
    if (!journal_) {
        // A new journal is made whole with its first change: one write, and
        // the file never exists without it.
        const std::string header = journalHeaderLine(baseDigest_);
        journal_ = createJournal(header + line);
        journalBytes_ = header.size() + line.size();
        ++written_;
        wakeFlusherLocked();
        return;
    }
    const std::size_t done = appendAll(*fileSystem_, journal_->fd, line);
    if (done < line.size()) {
        const int error = errno;
        // A line cut short would hide every line after it: cut it off, or
        // write everything whole next time.
        if (done > 0 && fileSystem_->truncate(journal_->fd, static_cast<off_t>(journalBytes_)) != 0) broken_ = true;
        throw JobsFileSaveError(JobsFileSaveError::Case::write, errorText(error));
    }
    journalBytes_ += line.size();
    ++written_;
    wakeFlusherLocked();
}

std::shared_ptr<JobsStore::Journal> JobsStore::createJournal(const std::string& contents) {
    try {
        writePrivateSnapshot(contents, journalFile_, *fileSystem_);
    } catch (const PrivateSnapshotError& error) {
        throw JobsFileSaveError(JobsFileSaveError::Case::write, error.userMessage());
    }
    const int fd = fileSystem_->openAppend(journalFile_.c_str());
    if (fd < 0) throw JobsFileSaveError(JobsFileSaveError::Case::write, errorText(errno));
    return std::make_shared<Journal>(fd, *fileSystem_);
}

std::shared_ptr<JobsStore::Journal> JobsStore::stageJournal(const fs::path& staged, const std::string& contents) const {
    const int created = fileSystem_->openExclusive(staged.c_str(), 0600);
    if (created < 0) throw std::runtime_error(errorText(errno));
    const bool written =
        appendAll(*fileSystem_, created, contents) == contents.size() && fileSystem_->fsync(created) == 0;
    const int error = errno;
    fileSystem_->close(created);
    // Reopened for appending, as the journal always is: once a line cut
    // short is truncated away, the next one lands at the new end.
    const int appendable = written ? fileSystem_->openAppend(staged.c_str()) : -1;
    if (appendable < 0) {
        const std::string why = errorText(written ? errno : error);
        fileSystem_->unlink(staged.c_str());
        throw std::runtime_error(why);
    }
    return std::make_shared<Journal>(appendable, *fileSystem_);
}

void JobsStore::waitDurable(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    if (!durabilityLocked(ticket)) {
        // Somebody waits: the flush is made now, not after the gathering.
        ++syncWaiters_;
        flushWanted_.notify_one();
        flushed_.wait(lock, [&] { return durabilityLocked(ticket).has_value(); });
        --syncWaiters_;
    }
    if (*durabilityLocked(ticket)) return;
    throw JobsFileSaveError(JobsFileSaveError::Case::write,
                            flushFailure_.value_or("The download library was closed before it was synchronised."));
}

void JobsStore::whenDurable(std::uint64_t ticket, std::function<void(bool)> then) {
    std::optional<bool> known;
    {
        const std::lock_guard guard(mutex_);
        known = durabilityLocked(ticket);
        if (!known) {
            // The flusher owes the line of this ticket, or a failed flush
            // left the journal to the next save's rewrite: either way the
            // flusher looks at its waiters when that is done.
            durableWaiters_.push_back(DurableWaiter{ticket, std::move(then)});
            return;
        }
    }
    then(*known);
}

std::optional<bool> JobsStore::durabilityLocked(std::uint64_t ticket) const {
    if (durable_ >= ticket) return true;
    if ((flushFailure_ && flushFailedAt_ >= ticket) || flusherEnded_) return false;
    return std::nullopt;
}

bool JobsStore::answerableLocked() const {
    for (const auto& waiter : durableWaiters_)
        if (durabilityLocked(waiter.ticket)) return true;
    return false;
}

void JobsStore::answerWaiters(std::unique_lock<std::mutex>& lock) {
    std::vector<std::pair<std::function<void(bool)>, bool>> answered;
    std::erase_if(durableWaiters_, [&](DurableWaiter& waiter) {
        const std::optional<bool> durable = durabilityLocked(waiter.ticket);
        if (!durable) return false;
        answered.emplace_back(std::move(waiter.then), *durable);
        return true;
    });
    if (answered.empty()) return;
    lock.unlock();
    for (auto& [then, durable] : answered) then(durable);
    lock.lock();
}

void JobsStore::rewrite(const JobRowList& rows) {
    std::unique_lock lock(mutex_);
    if (closed_ || reading_)
        throw JobsFileSaveError(JobsFileSaveError::Case::write, "The download library is closed.");
    owner_ = true;
    rewriteLocked(lock, rows);
}

void JobsStore::rewriteLocked(std::unique_lock<std::mutex>& lock, const JobRowList& rows) {
    // A rewrite in the background is called off and waited for, so its older
    // rows never land over these.
    ++generation_;
    compactionDone_.wait(lock, [&] { return !compacting_; });
    const std::string bytes = *encodeAll(rows);
    try {
        writePrivateSnapshot(bytes, jobsFile_, *fileSystem_);
    } catch (const PrivateSnapshotError& error) {
        throw JobsFileSaveError(JobsFileSaveError::Case::write, error.userMessage());
    }
    baseExists_ = true;
    baseDigest_ = sha256Hex(bytes);
    baseBytes_ = bytes.size();
    saved_ = rows;
    ++rewrites_;
    broken_ = false;
    flushFailure_.reset();
    ++written_;
    durable_ = written_;
    flushed_.notify_all();
    if (!durableWaiters_.empty()) flushWanted_.notify_one();
    // The rows are saved; a journal that cannot be started now is started by
    // the next save (until then the old one, which names another job file,
    // would be set aside by a load).
    const std::string header = journalHeaderLine(baseDigest_);
    try {
        journal_ = createJournal(header);
        journalBytes_ = header.size();
    } catch (const JobsFileSaveError& error) {
        journal_.reset();
        journalBytes_ = 0;
        log(LogLevel::warn, "queue.journalFailed", error.detail(), error.code());
    }
}

void JobsStore::maybeCompactLocked() {
    if (compacting_ || !baseExists_ || closed_) return;
    const std::uint64_t limit =
        std::max(JobsStoreLimits::compactFromBytes, baseBytes_ / JobsStoreLimits::compactBaseShare);
    if (journalBytes_ <= limit) return;
    compacting_ = true;
    // The previous rewrite's thread has ended its work; only its exit is left.
    if (compactor_.joinable()) compactor_.join();
    compactor_ = std::jthread([this, rows = saved_, through = journalBytes_, generation = generation_](
                                  std::stop_token stop) { compact(rows, through, generation, stop); });
}

void JobsStore::compact(JobRowList rows, std::uint64_t through, std::uint64_t generation, std::stop_token stop) {
    const auto done = [&](std::unique_lock<std::mutex>& lock) {
        compacting_ = false;
        compactionDone_.notify_all();
        lock.unlock();
    };
    // A rewrite or close since this compaction began makes its picture
    // stale; a broken journal is written whole by the next save anyway.
    // Asked with the lock held.
    const auto calledOff = [&] { return generation != generation_ || closed_ || broken_; };
    const std::optional<std::string> bytes = encodeAll(rows, stop);
    // Hashed before the lock is taken: megabytes of a large library would
    // hold up every save meanwhile.
    const std::string digest = bytes ? sha256Hex(*bytes) : std::string();
    std::unique_lock lock(mutex_);
    if (!bytes || calledOff()) return done(lock);
    std::uint64_t markerBegin = journalBytes_;
    std::uint64_t markerEnd = 0;
    std::uint64_t ticket = 0;
    try {
        appendLocked(lock, journalCompactionLine(digest, through));
        markerEnd = journalBytes_;
        ticket = written_;
    } catch (const JobsFileSaveError&) {
        return done(lock);
    }
    lock.unlock();
    try {
        // The marker is on storage before the job file changes, so a load
        // that finds the new job file knows which changes it already holds.
        waitDurable(ticket);
        writePrivateSnapshot(*bytes, jobsFile_, *fileSystem_);
    } catch (const std::exception& error) {
        log(LogLevel::warn, "queue.compactionFailed", error.what());
        lock.lock();
        return done(lock);
    }
    lock.lock();
    baseDigest_ = digest;
    baseBytes_ = bytes->size();
    ++rewrites_;
    if (generation != generation_ || closed_) return done(lock);
    // The fresh journal (the changes since the picture, under the new job
    // file's digest) is read, written and synchronised beside the old one
    // while saves go on: only a compaction replaces the journal, so the
    // bytes written so far stay as they are. The lines saved meanwhile are
    // copied after it, and only the rename is made with the lock held. Until
    // then the old journal, marker and all, still reads back right, so any
    // failure keeps it.
    std::uint64_t copied = journalBytes_;
    lock.unlock();
    const fs::path staged = hiddenTemporaryBeside(journalFile_);
    const auto abandon = [&](const std::string& why) {
        fileSystem_->unlink(staged.c_str());
        log(LogLevel::warn, "queue.compactionFailed", why);
    };
    std::shared_ptr<Journal> journal;
    std::uint64_t stagedBytes = 0;
    try {
        std::string fresh = journalHeaderLine(digest);
        fresh += readRange(journalFile_, through, markerBegin);
        fresh += readRange(journalFile_, markerEnd, copied);
        stagedBytes = fresh.size();
        journal = stageJournal(staged, fresh);
    } catch (const std::exception& error) {
        log(LogLevel::warn, "queue.compactionFailed", error.what());
        lock.lock();
        return done(lock);
    }
    lock.lock();
    while (!calledOff() && journalBytes_ > copied) {
        const std::uint64_t to = journalBytes_;
        lock.unlock();
        std::string failure;
        std::uint64_t added = 0;
        try {
            const std::string meanwhile = readRange(journalFile_, copied, to);
            added = meanwhile.size();
            if (appendAll(*fileSystem_, journal->fd, meanwhile) != meanwhile.size() ||
                fileSystem_->syncData(journal->fd) != 0)
                failure = errorText(errno);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        if (!failure.empty()) {
            abandon(failure);
            return done(lock);
        }
        copied = to;
        stagedBytes += added;
    }
    if (calledOff()) {
        fileSystem_->unlink(staged.c_str());
        return done(lock);
    }
    if (fileSystem_->rename(staged.c_str(), journalFile_.c_str()) != 0) {
        abandon(errorText(errno));
        return done(lock);
    }
    journal_ = std::move(journal);
    journalBytes_ = stagedBytes;
    // Every line saved so far is on storage in the new journal; its name is
    // once the folder is synchronised, and no flush counts before that.
    const std::uint64_t swapped = written_;
    linkPending_ = true;
    lock.unlock();
    const fs::path folder = journalFile_.has_parent_path() ? journalFile_.parent_path() : fs::path(".");
    if (fileSystem_->fsyncDirectory(folder.c_str()) != 0) {
        log(LogLevel::warn, "queue.compactionFailed",
            "Could not synchronise the library's folder: " + errorText(errno));
    }
    lock.lock();
    linkPending_ = false;
    durable_ = std::max(durable_, swapped);
    flushed_.notify_all();
    if (!durableWaiters_.empty() || written_ > durable_) flushWanted_.notify_one();
    done(lock);
}

void JobsStore::flushLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto owed = [&] { return written_ > durable_ && !broken_ && journal_; };
    for (;;) {
        flusherIdle_ = true;
        flushWanted_.wait(lock, [&] {
            const bool wanted = owed() || answerableLocked() || stop.stop_requested();
            if (!wanted && probe_) probe_(Step::flusherSleeps);
            return wanted;
        });
        flusherIdle_ = false;
        answerWaiters(lock);
        if (!owed()) {
            if (!stop.stop_requested()) continue;
            flusherEnded_ = true;
            flushed_.notify_all();
            answerWaiters(lock);
            return;
        }
        // Changes that come close together share one flush: each flush makes
        // the file system commit, which holds up every download creating or
        // renaming a file meanwhile. A close, or somebody waiting for the
        // flush, has it made at once.
        flushWanted_.wait_for(lock, JobsStoreLimits::flushGathering,
                              [&] { return stop.stop_requested() || syncWaiters_ > 0; });
        if (!owed()) continue;
        const std::uint64_t target = written_;
        const std::shared_ptr<Journal> journal = journal_;
        lock.unlock();
        const int result = fileSystem_->syncData(journal->fd);
        const int error = errno;
        lock.lock();
        if (result != 0) {
            flushFailure_ = errorText(error);
            flushFailedAt_ = target;
            broken_ = true;
            log(LogLevel::warn, "queue.saveFailed", "Could not synchronise the download library's journal: " + *flushFailure_,
                "synchronize");
        } else if (journal == journal_ && !linkPending_) {
            durable_ = std::max(durable_, target);
        }
        flushed_.notify_all();
        answerWaiters(lock);
    }
}

void JobsStore::wakeFlusherLocked() {
    // Waking a thread costs a system call, which this save makes with the
    // queue's lock held; a busy flusher needs none.
    if (flusherIdle_) flushWanted_.notify_one();
}

void JobsStore::close() {
    std::function<void(Step)> probe;
    {
        const std::lock_guard guard(mutex_);
        if (closed_) return;
        closed_ = true;
        ++generation_;
        probe = probe_;
    }
    compactor_.request_stop();
    flushed_.notify_all();
    if (compactor_.joinable()) compactor_.join();
    if (probe) probe(Step::stoppingFlusher);
    {
        // The flusher tests whether to sleep with the lock held: asked under
        // it, the stop comes before that test or wakes the sleep after it,
        // never in between, where it would be missed for good.
        const std::lock_guard guard(mutex_);
        flusher_.request_stop();
        flushWanted_.notify_all();
    }
    // The flusher writes out what is owed before it stops.
    if (flusher_.joinable()) flusher_.join();
    const std::lock_guard guard(mutex_);
    foldLocked();
    journal_.reset();
    flushed_.notify_all();
}

void JobsStore::foldLocked() {
    if (!owner_ || !baseExists_) return;
    // Nothing to fold: no journal, or one that holds no change yet.
    if (!broken_ && (!journal_ || journalBytes_ <= journalHeaderLine(baseDigest_).size())) return;
    const auto failed = [&](const std::string& why) {
        log(LogLevel::warn, "queue.foldFailed",
            "Could not fold the download library's journal into its job file (" + why +
                "); the journal keeps the changes.");
    };
    const std::string bytes = *encodeAll(saved_);
    const std::string digest = sha256Hex(bytes);
    // The marker first, as a compaction writes it: stopped after any step,
    // a load finds every change once. A broken journal gets none (a line
    // cut short may stand before it); stopped before the fresh journal
    // replaces it, it is set aside as another copy's, and the job file
    // holds everything.
    if (journal_ && !broken_) {
        const std::string marker = journalCompactionLine(digest, journalBytes_);
        if (appendAll(*fileSystem_, journal_->fd, marker) != marker.size() || fileSystem_->syncData(journal_->fd) != 0) {
            const int error = errno;
            fileSystem_->truncate(journal_->fd, static_cast<off_t>(journalBytes_));
            return failed(errorText(error));
        }
        journalBytes_ += marker.size();
    }
    try {
        writePrivateSnapshot(bytes, jobsFile_, *fileSystem_);
    } catch (const PrivateSnapshotError& error) {
        return failed(error.userMessage());
    }
    baseDigest_ = digest;
    baseBytes_ = bytes.size();
    broken_ = false;
    ++rewrites_;
    journal_.reset();
    journalBytes_ = 0;
    // A fresh journal in its place, as a rewrite leaves one, so the first
    // change of the next run is one append. Left behind, the old one still
    // reads back right (its marker names this job file, or it is set aside
    // as another copy's): only a warning.
    try {
        writePrivateSnapshot(journalHeaderLine(digest), journalFile_, *fileSystem_);
    } catch (const PrivateSnapshotError& error) {
        log(LogLevel::warn, "queue.foldFailed", "Could not start a fresh journal: " + error.userMessage());
    }
}

void JobsStore::setProbe(std::function<void(Step)> probe) {
    const std::lock_guard guard(mutex_);
    probe_ = std::move(probe);
}

std::uint64_t JobsStore::journalBytes() const {
    const std::lock_guard guard(mutex_);
    return journalBytes_;
}

int JobsStore::rewrites() const {
    const std::lock_guard guard(mutex_);
    return rewrites_;
}

void JobsStore::waitForCompaction() {
    std::unique_lock lock(mutex_);
    compactionDone_.wait(lock, [&] { return !compacting_; });
}

}  // namespace tavro
