// The job file with its journal: a change is one appended line, a load gives
// back the rows of the last whole change however the files were left (cut
// at any byte, caught in the middle of folding the journal into the job
// file, a write or a flush that failed), a damaged journal is kept aside
// whole and told of, the job file stays readable on its own and holds the
// whole library after a clean close, and a close never hangs.

#include "core/queue/jobs_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "core/queue/jobs_file.h"
#include "core/queue/jobs_journal.h"
#include "core/util/crypto.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::sampleQueueRow;

// The POSIX calls, for substitutes that change a few of them.
class PosixStoreFileSystem : public PrivateFileSystem {
public:
    int openExclusive(const char* path, mode_t mode) const override { return real_.openExclusive(path, mode); }
    ssize_t write(int fd, const void* buffer, std::size_t count) const override { return real_.write(fd, buffer, count); }
    int fsync(int fd) const override { return real_.fsync(fd); }
    int close(int fd) const override { return real_.close(fd); }
    int rename(const char* from, const char* to) const override { return real_.rename(from, to); }
    int unlink(const char* path) const override { return real_.unlink(path); }
    int fsyncDirectory(const char* path) const override { return real_.fsyncDirectory(path); }

protected:
    PosixPrivateFileSystem real_;
};

// POSIX calls whose appends, flushes and whole-file writes fail on
// request; an append that fails writes half of its bytes first, as a full
// disk might.
class FailingStoreFileSystem final : public PosixStoreFileSystem {
public:
    mutable bool failAppends = false;
    mutable bool failFlushes = false;
    mutable bool failSnapshots = false;

    int openExclusive(const char* path, mode_t mode) const override {
        if (!failSnapshots) return real_.openExclusive(path, mode);
        errno = EIO;
        return -1;
    }

    ssize_t append(int fd, const void* buffer, std::size_t count) const override {
        if (!failAppends) return real_.append(fd, buffer, count);
        if (count > 1) return real_.append(fd, buffer, count / 2);
        errno = ENOSPC;
        return -1;
    }
    int syncData(int fd) const override {
        if (!failFlushes) return real_.syncData(fd);
        errno = EIO;
        return -1;
    }
};

// Rows after a few kinds of change, each list a step of a library's life.
std::vector<JobRowList> libraryHistory() {
    std::vector<JobRowList> steps;
    JobRowList rows(std::vector<JobSummary>{sampleQueueRow("a", State::done), sampleQueueRow("b", State::queued)});
    steps.push_back(rows);
    rows.push_back(sampleQueueRow("c", State::waiting));
    steps.push_back(rows);
    JobSummary running = rows.at(1);
    running.state = State::running;
    rows.set(1, running);
    steps.push_back(rows);
    rows.eraseIf([](const JobRowPtr& row) { return row->jobId() == "a"; });
    steps.push_back(rows);
    JobSummary done = rows.at(0);
    done.state = State::done;
    done.path = "/media/b.mp4";
    rows.set(0, done);
    steps.push_back(rows);
    return steps;
}

std::vector<JobSummary> loaded(const fs::path& jobsFile) {
    JobsStore store(jobsFile, nullptr);
    const auto rows = store.load();
    return rows ? rows->summaries() : std::vector<JobSummary>{};
}

// The rows as the job file holds them (redacted).
std::vector<JobSummary> stored(const JobRowList& rows) { return decodeJobsFile(encodeJobsFile(rows.summaries())); }

// The files a store leaves after the steps of libraryHistory() when it does
// not close: the job file of the first step and a journal of the others,
// with where each step's line ends (ends[0]: the header's end).
struct JournalledLibrary {
    std::string jobFile;
    std::string journal;
    std::vector<std::size_t> ends;

    // The middle of the line that made step `k` (k >= 1).
    std::size_t middleOf(std::size_t k) const { return (ends[k - 1] + ends[k]) / 2; }
    // The journal with its bytes from `at` on zeroed in place, as storage
    // that lost a page reads back, the file keeping its size: no append cut
    // short leaves that.
    std::string zeroedFrom(std::size_t at) const {
        return journal.substr(0, at) + std::string(journal.size() - at, '\0');
    }
};

JournalledLibrary journalledLibrary(const std::vector<JobRowList>& history) {
    JournalledLibrary library;
    library.jobFile = encodeJobsFile(history[0].summaries());
    library.journal = journalHeaderLine(sha256Hex(library.jobFile));
    library.ends.push_back(library.journal.size());
    for (std::size_t i = 1; i < history.size(); ++i) {
        library.journal += journalChangeLine(RowListChange::between(history[i - 1], history[i]));
        library.ends.push_back(library.journal.size());
    }
    return library;
}

// "jobs.json" with `jobFile` and `journal` beside it in `folder`.
fs::path placeLibrary(const fs::path& folder, const std::string& jobFile, const std::string& journal) {
    fs::create_directories(folder);
    const fs::path jobs = folder / "jobs.json";
    testkit::writeFile(jobs, jobFile);
    testkit::writeFile(journalFilePath(jobs), journal);
    return jobs;
}

fs::path setAsideCopy(const fs::path& jobs, int n) {
    return fs::path(journalFilePath(jobs)).concat(".discarded-" + std::to_string(n));
}

TEST(JobsStoreTest, TheFirstSaveWritesTheJobFileAndLaterOnesOnlyAppend) {
    testkit::TempFolder folder("tavro-store");
    const fs::path jobs = folder.path() / "jobs.json";
    const auto history = libraryHistory();
    {
        JobsStore store(jobs, nullptr);
        EXPECT_FALSE(store.load());
        store.waitDurable(store.save(history[0]));
        const std::string library = testkit::readFile(jobs);
        EXPECT_EQ(decodeJobsFile(library), stored(history[0]));
        for (std::size_t i = 1; i < history.size(); ++i) {
            const auto before = store.journalBytes();
            store.waitDurable(store.save(history[i]));
            EXPECT_GT(store.journalBytes(), before);
            // A change of one row costs about one row.
            EXPECT_LT(store.journalBytes() - before, 2 * encodeStoredRow(history[i].at(0)).size() + 100);
        }
        EXPECT_EQ(testkit::readFile(jobs), library);
        EXPECT_EQ(store.rewrites(), 1);
        // Nothing changed: nothing written.
        const auto before = store.journalBytes();
        store.save(history.back());
        EXPECT_EQ(store.journalBytes(), before);
        EXPECT_EQ(fs::status(journalFilePath(jobs)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(loaded(jobs), stored(history.back()));
}

// A crash leaves the journal cut at any byte: every cut loads the rows of
// the last change that was written whole (a change missing only its line
// feed is whole), and the next save after such a load is not hidden behind
// the torn line.
TEST(JobsStoreTest, AJournalCutAtAnyByteLoadsTheLastWholeChange) {
    testkit::TempFolder folder("tavro-store-cut");
    const auto history = libraryHistory();
    const JournalledLibrary written = journalledLibrary(history);
    const std::string& library = written.jobFile;
    const std::string& journal = written.journal;
    const std::vector<std::size_t>& ends = written.ends;
    const fs::path cutFolder = folder.path() / "cut";
    for (std::size_t length = 0; length <= journal.size(); ++length) {
        fs::remove_all(cutFolder);
        fs::create_directories(cutFolder);
        const fs::path cutJobs = cutFolder / "jobs.json";
        testkit::writeFile(cutJobs, library);
        testkit::writeFile(journalFilePath(cutJobs), journal.substr(0, length));
        std::size_t whole = 0;
        while (whole + 1 < ends.size() && ends[whole + 1] - 1 <= length) ++whole;
        JobsStore store(cutJobs, nullptr);
        const auto rows = store.load();
        ASSERT_TRUE(rows) << length;
        ASSERT_EQ(rows->summaries(), stored(history[whole])) << "cut at " << length;
        // A write cut short is no damage: nothing is set aside or told.
        ASSERT_FALSE(store.journalSetAside()) << "cut at " << length;
        if (length % 97 != 0) continue;
        // Saving on goes on from the whole change.
        store.waitDurable(store.save(history.front()));
        store.close();
        ASSERT_EQ(loaded(cutJobs), stored(history.front())) << "saved after a cut at " << length;
    }
}

// Folding the journal into the job file writes a marker first, then the
// job file, then a fresh journal: stopped after any of these, a load still
// finds every change exactly once.
TEST(JobsStoreTest, ACompactionStoppedAtAnyStepLosesNothing) {
    testkit::TempFolder folder("tavro-store-compaction");
    const auto history = libraryHistory();
    const std::string base = encodeJobsFile(history[0].summaries());
    std::string journal = journalHeaderLine(sha256Hex(base));
    for (std::size_t i = 1; i <= 3; ++i)
        journal += journalChangeLine(RowListChange::between(history[i - 1], history[i]));
    const std::uint64_t through = journal.size();
    const std::string folded = encodeJobsFile(history[3].summaries());
    const std::string marked = journal + journalCompactionLine(sha256Hex(folded), through) +
                               journalChangeLine(RowListChange::between(history[3], history[4]));
    const std::string fresh =
        journalHeaderLine(sha256Hex(folded)) + journalChangeLine(RowListChange::between(history[3], history[4]));

    struct Case {
        const char* stoppedAfter;
        const std::string& jobFile;
        const std::string& journal;
    };
    const Case cases[] = {
        {"the marker", base, marked},
        {"the new job file", folded, marked},
        {"the fresh journal", folded, fresh},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stoppedAfter);
        const fs::path jobs = folder.path() / c.stoppedAfter / "jobs.json";
        fs::create_directories(jobs.parent_path());
        testkit::writeFile(jobs, c.jobFile);
        testkit::writeFile(journalFilePath(jobs), c.journal);
        EXPECT_EQ(loaded(jobs), stored(history[4]));
    }
}

TEST(JobsStoreTest, ALongJournalIsFoldedIntoTheJobFileWhileSavesGoOn) {
    testkit::TempFolder folder("tavro-store-fold");
    const fs::path jobs = folder.path() / "jobs.json";
    JobsStore store(jobs, nullptr);
    store.load();
    JobRowList rows(std::vector<JobSummary>{sampleQueueRow("a", State::running), sampleQueueRow("b", State::done)});
    store.save(rows);
    // Each change carries a long message, so the journal passes its limit
    // after a dozen of them.
    for (int i = 0; i < 40; ++i) {
        JobSummary row = rows.at(0);
        row.message = std::string(100'000, static_cast<char>('a' + i % 26));
        rows.set(0, row);
        store.save(rows);
    }
    store.waitForCompaction();
    EXPECT_GE(store.rewrites(), 2);
    EXPECT_LT(store.journalBytes(), 40 * 100'000u);
    store.waitDurable(store.save(rows));
    store.close();
    EXPECT_EQ(loaded(jobs), stored(rows));
}

// POSIX calls that hold the synchronisation of a fresh journal (the hidden
// file a compaction writes beside "jobs.journal") until the test lets it go.
class GatedStoreFileSystem final : public PosixStoreFileSystem {
public:
    mutable std::promise<void> reached;
    std::shared_future<void> release;
    // Only the first fresh journal after this is held.
    mutable std::atomic<bool> armed{false};

    int openExclusive(const char* path, mode_t mode) const override {
        const int fd = real_.openExclusive(path, mode);
        if (std::string_view(path).find("/.jobs.journal.") != std::string_view::npos &&
            armed.exchange(false))
            staged_ = fd;
        return fd;
    }
    int fsync(int fd) const override {
        if (fd >= 0 && fd == staged_.exchange(-1)) {
            reached.set_value();
            release.wait();
        }
        return real_.fsync(fd);
    }

private:
    mutable std::atomic<int> staged_{-1};
};

// The journal's compaction writes and synchronises the fresh journal with
// the store's lock let go: saves made meanwhile neither wait for it nor get
// lost, and the files read back right at once, as after a crash.
TEST(JobsStoreTest, SavesGoOnWhileTheFreshJournalIsSynchronisedAndAreCarriedIntoIt) {
    testkit::TempFolder folder("tavro-store-staged");
    const fs::path jobs = folder.path() / "jobs.json";
    const auto fileSystem = std::make_shared<GatedStoreFileSystem>();
    std::promise<void> release;
    fileSystem->release = release.get_future().share();
    const auto reached = fileSystem->reached.get_future();
    JobsStore store(jobs, fileSystem);
    store.load();
    JobRowList rows(std::vector<JobSummary>{sampleQueueRow("a", State::running), sampleQueueRow("b", State::done)});
    store.save(rows);
    fileSystem->armed = true;
    // Long messages pass the journal's limit after a dozen changes.
    for (int i = 0; i < 12; ++i) {
        JobSummary row = rows.at(0);
        row.message = std::string(100'000, static_cast<char>('a' + i));
        rows.set(0, row);
        store.save(rows);
    }
    ASSERT_EQ(reached.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    // Two changes while the fresh journal waits for storage.
    auto saving = std::async(std::launch::async, [&] {
        rows.push_back(sampleQueueRow("c", State::queued));
        store.save(rows);
        JobSummary row = rows.at(1);
        row.message = "kept";
        rows.set(1, row);
        return store.save(rows);
    });
    const bool waited = saving.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
    release.set_value();
    EXPECT_FALSE(waited) << "a save waited for the fresh journal's synchronisation";
    const auto ticket = saving.get();
    store.waitForCompaction();
    store.waitDurable(ticket);
    EXPECT_LT(store.journalBytes(), JobsStoreLimits::compactFromBytes);
    EXPECT_EQ(loaded(jobs), stored(rows));

    // And the next change goes into the fresh journal.
    rows.eraseIf([](const JobRowPtr& row) { return row->jobId() == "b"; });
    store.waitDurable(store.save(rows));
    EXPECT_EQ(loaded(jobs), stored(rows));
    store.close();
    EXPECT_EQ(loaded(jobs), stored(rows));
    for (const auto& name : folder.entries()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST(JobsStoreTest, AJournalOfAnotherJobFileIsSetAside) {
    testkit::TempFolder folder("tavro-store-foreign");
    const fs::path jobs = folder.path() / "jobs.json";
    const auto history = libraryHistory();
    // Another program (an older version, a restored backup) wrote the job
    // file: its rows count, and the journal written against the old one is
    // kept aside, not applied.
    const std::vector<JobSummary> restored{sampleQueueRow("restored", State::done)};
    const JournalledLibrary written = journalledLibrary(history);
    placeLibrary(folder.path(), encodeJobsFile(restored), written.journal);
    JobsStore store(jobs, nullptr);
    EXPECT_EQ(store.load()->summaries(), decodeJobsFile(encodeJobsFile(restored)));
    EXPECT_FALSE(store.journalSetAside()) << "nothing of this job file's was lost";
    EXPECT_EQ(testkit::readFile(setAsideCopy(jobs, 1)), written.journal);
    EXPECT_FALSE(fs::exists(journalFilePath(jobs)));
}

// A journal damaged before its last line (a flipped byte, a lost line
// feed, its header) is set aside whole under a new name, the rows up to the
// damage become the job file on their own and the owner is told, and told
// whether the copy holds changes after the damage (none after damage in the
// last change or zeros in the tail); only a last line cut short is a torn
// write, dropped quietly while every whole line before it loads. Saving
// goes on from the rows read either way.
// The journal's last line: whole but for its line feed (lost, or another
// byte in its place) it is read and the line ended; cut mid-way it is
// dropped quietly; any whole line that fails its check sets the journal
// aside.
TEST(JobsStoreTest, ADamagedJournalIsSetAsideWholeAndOnlyATornLastLineIsDroppedQuietly) {
    testkit::TempFolder folder("tavro-store-damage");
    const auto history = libraryHistory();
    const JournalledLibrary library = journalledLibrary(history);
    const auto flipped = [&](std::size_t at, char mask = 0x20) {
        std::string journal = library.journal;
        journal[at] = static_cast<char>(journal[at] ^ mask);
        return journal;
    };
    std::string joined = library.journal;
    joined[library.ends[2] - 1] = ' ';
    const std::string headerOnly = library.journal.substr(0, library.ends[0]);
    // A save after the load, unlike every step: it must land on a line of
    // its own.
    JobRowList further = history.back();
    further.push_back(sampleQueueRow("d", State::queued));
    struct Case {
        const char* name;
        std::string journal;
        std::size_t loads;  // the step of libraryHistory() that loads
        bool damaged;
        bool changesAfterDamage = false;
    };
    const std::vector<Case> cases = {
        {"a byte flipped in the second change", flipped(library.middleOf(2)), 1, true, true},
        {"a byte flipped in the last whole change", flipped(library.middleOf(4)), 3, true, false},
        {"a line feed lost between two changes", joined, 1, true, true},
        {"a byte flipped in the header", flipped(library.ends[0] / 2), 0, true, true},
        {"the last change zeroed with its line feed", library.zeroedFrom(library.ends[3]), 3, true, false},
        {"the tail zeroed from the middle of the change before the last", library.zeroedFrom(library.middleOf(3)), 2,
         true, false},
        {"zeros after the last change, as a file grown by a crash reads", library.journal + std::string(512, '\0'), 4,
         true, false},
        {"the last change cut short", library.journal.substr(0, library.middleOf(4)), 3, false},
        {"the last change cut short of its line feed", library.journal.substr(0, library.ends[4] - 1), 4, false},
        {"the last change's line feed flipped", flipped(library.ends[4] - 1, 0x01), 4, false},
        {"the header alone, cut short of its line feed", headerOnly.substr(0, headerOnly.size() - 1), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path jobs = placeLibrary(folder.path() / c.name, library.jobFile, c.journal);
        {
            JobsStore store(jobs, nullptr);
            const auto rows = store.load();
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->summaries(), stored(history[c.loads]));
            if (c.damaged) {
                ASSERT_EQ(store.journalSetAside(), (SetAsideJournal{setAsideCopy(jobs, 1), c.changesAfterDamage}));
                EXPECT_EQ(testkit::readFile(setAsideCopy(jobs, 1)), c.journal) << "kept whole, byte for byte";
                EXPECT_EQ(decodeJobsFile(testkit::readFile(jobs)), stored(history[c.loads]));
                const fs::path journal = journalFilePath(jobs);
                EXPECT_TRUE(!fs::exists(journal) || readJobsJournal(testkit::readFile(journal)).lines.empty());
            } else {
                EXPECT_FALSE(store.journalSetAside());
                EXPECT_FALSE(fs::exists(setAsideCopy(jobs, 1)));
                EXPECT_EQ(testkit::readFile(journalFilePath(jobs)), library.journal.substr(0, library.ends[c.loads]))
                    << "whole lines, each with its line feed";
            }
            store.waitDurable(store.save(further));
        }
        EXPECT_EQ(loaded(jobs), stored(further));
        if (c.damaged) {
            EXPECT_EQ(testkit::readFile(setAsideCopy(jobs, 1)), c.journal);
        }
    }
}

// A reading store (a command that only shows the library while no Tavro
// runs) reads what an owner would read and leaves every byte as it found
// it, even a journal with damage, a torn tail or changes to fold: the
// next owner sets aside, cuts and folds.
TEST(JobsStoreTest, AReadingStoreReadsWhatAnOwnerWouldAndChangesNoFile) {
    testkit::TempFolder folder("tavro-store-reading");
    const auto history = libraryHistory();
    const JournalledLibrary library = journalledLibrary(history);
    std::string flipped = library.journal;
    flipped[library.middleOf(3)] = static_cast<char>(flipped[library.middleOf(3)] ^ 0x20);
    struct Case {
        const char* name;
        std::string journal;
        std::size_t loads;
    };
    const std::vector<Case> cases = {
        {"a whole journal", library.journal, 4},
        {"a byte flipped in the third change", flipped, 2},
        {"the last change cut short", library.journal.substr(0, library.middleOf(4)), 3},
        {"the last change cut short of its line feed", library.journal.substr(0, library.ends[4] - 1), 4},
        {"the tail zeroed from the middle of the third change", library.zeroedFrom(library.middleOf(3)), 2},
        {"another copy's journal", journalHeaderLine(std::string(64, 'f')) + library.journal.substr(library.ends[0]), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path jobs = placeLibrary(folder.path() / c.name, library.jobFile, c.journal);
        {
            JobsStore reader(jobs, nullptr, nullptr, nullptr, JobsStore::Access::read);
            const auto rows = reader.load();
            ASSERT_TRUE(rows);
            EXPECT_EQ(rows->summaries(), stored(history[c.loads]));
            EXPECT_FALSE(reader.journalSetAside());
            reader.adopt(*rows);
            EXPECT_THROW(reader.save(history.back()), JobsFileSaveError);
        }
        EXPECT_EQ(testkit::readFile(jobs), library.jobFile);
        EXPECT_EQ(testkit::readFile(journalFilePath(jobs)), c.journal);
        EXPECT_FALSE(fs::exists(setAsideCopy(jobs, 1)));
    }
}

// Every journal set aside is kept: a later one takes the next free name,
// whether it is damaged or another copy's.
TEST(JobsStoreTest, EachJournalSetAsideKeepsANameOfItsOwn) {
    testkit::TempFolder folder("tavro-store-asides");
    const auto history = libraryHistory();
    const JournalledLibrary library = journalledLibrary(history);
    std::vector<std::string> journals;
    for (const std::size_t k : {2u, 3u}) {
        std::string journal = library.journal;
        journal[library.middleOf(k)] = '#';
        journals.push_back(journal);
    }
    journals.push_back(journalHeaderLine(std::string(64, 'f')) + library.journal.substr(library.ends[0]));
    fs::path jobs;
    for (std::size_t i = 0; i < journals.size(); ++i) {
        jobs = placeLibrary(folder.path(), library.jobFile, journals[i]);
        JobsStore store(jobs, nullptr);
        store.load();
    }
    for (std::size_t i = 0; i < journals.size(); ++i)
        EXPECT_EQ(testkit::readFile(setAsideCopy(jobs, static_cast<int>(i) + 1)), journals[i]) << i;
}

// After a clean close the job file alone is the library (what an earlier
// version, or a copy of that one file, reads), and the journal beside it
// holds no change. A store that only read the files beside their running
// owner folds nothing.
TEST(JobsStoreTest, ACleanCloseLeavesTheJobFileAloneAsTheLibrary) {
    testkit::TempFolder folder("tavro-store-closed");
    const fs::path jobs = folder.path() / "jobs.json";
    const auto history = libraryHistory();
    {
        JobsStore owner(jobs, nullptr);
        owner.load();
        for (const auto& step : history) owner.save(step);
        {
            JobsStore reader(jobs, nullptr);
            EXPECT_EQ(reader.load()->summaries(), stored(history.back()));
        }
        EXPECT_TRUE(fs::exists(journalFilePath(jobs)));
        EXPECT_EQ(decodeJobsFile(testkit::readFile(jobs)), stored(history.front()));
    }
    const std::string library = testkit::readFile(jobs);
    EXPECT_EQ(decodeJobsFile(library), stored(history.back()));
    EXPECT_EQ(testkit::readFile(journalFilePath(jobs)), journalHeaderLine(sha256Hex(library)));
    EXPECT_EQ(loaded(jobs), stored(history.back()));
}

// A fold that fails at close (its marker, or the job file) leaves the
// journal to say what the job file lacks: the next load loses nothing.
TEST(JobsStoreTest, AFoldThatFailsAtCloseLosesNothing) {
    testkit::TempFolder folder("tavro-store-fold-failed");
    const auto history = libraryHistory();
    const std::vector<std::pair<const char*, bool FailingStoreFileSystem::*>> cases = {
        {"the marker", &FailingStoreFileSystem::failAppends},
        {"the job file", &FailingStoreFileSystem::failSnapshots},
    };
    for (const auto& [failing, flag] : cases) {
        SCOPED_TRACE(failing);
        const fs::path jobs = folder.path() / failing / "jobs.json";
        fs::create_directories(jobs.parent_path());
        const auto fileSystem = std::make_shared<FailingStoreFileSystem>();
        {
            JobsStore store(jobs, fileSystem);
            store.load();
            for (const auto& step : history) store.save(step);
            (*fileSystem).*flag = true;
        }
        EXPECT_GT(readJobsJournal(testkit::readFile(journalFilePath(jobs))).lines.size(), 1u);
        EXPECT_EQ(loaded(jobs), stored(history.back()));
    }
}

// Where a close meets the flusher: flushes wait until the close has begun,
// and the flusher, once it found nothing left to do, pauses between that
// test and its sleep while the close goes on to stop it.
struct CloseMeeting {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    bool resting = false;

    void probe(JobsStore::Step step) {
        std::unique_lock lock(mutex);
        if (step == JobsStore::Step::stoppingFlusher) {
            closing = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return resting; });
        } else if (closing && !resting) {
            resting = true;
            changed.notify_all();
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void beforeFlush() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return closing; });
    }
};

class MeetingFileSystem final : public PosixStoreFileSystem {
public:
    explicit MeetingFileSystem(CloseMeeting& meeting) : meeting_(meeting) {}
    int syncData(int fd) const override {
        meeting_.beforeFlush();
        return real_.syncData(fd);
    }

private:
    CloseMeeting& meeting_;
};

// Closing meets the flusher just as it found nothing left to do: the stop
// must reach it. A stop asked without the store's lock lands between the
// flusher's test and its sleep and is missed for good (the flusher sleeps
// for ever, and the close waits for it); the probes make each round meet
// there.
TEST(JobsStoreTest, ACloseRacingSavesNeverMissesTheFlusher) {
    testkit::TempFolder folder("tavro-store-close-race");
    const fs::path jobs = folder.path() / "jobs.json";
    const auto history = libraryHistory();
    constexpr int rounds = 30;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        CloseMeeting meeting;
        JobsStore store(jobs, std::make_shared<MeetingFileSystem>(meeting));
        store.setProbe([&](JobsStore::Step step) { meeting.probe(step); });
        store.load();
        std::atomic<int> saves{0};
        std::atomic<std::size_t> lastSaved{0};
        // Saves go on until the close refuses them (a bounded number: the
        // journal stays short of its compaction).
        std::thread saver([&] {
            for (std::size_t i = round % history.size(); saves < 200; i = (i + 1) % history.size()) {
                try {
                    store.save(history[i]);
                } catch (const JobsFileSaveError&) {
                    return;
                }
                lastSaved = i;
                ++saves;
            }
        });
        while (saves < 3) std::this_thread::yield();
        auto closed = std::async(std::launch::async, [&] { store.close(); });
        if (closed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the close waits for a flusher that sleeps for ever (round " << round << ")";
            std::abort();
        }
        saver.join();
        EXPECT_TRUE(meeting.resting) << "the close did not meet the flusher";
        EXPECT_EQ(decodeJobsFile(testkit::readFile(jobs)), stored(history[lastSaved]));
        EXPECT_EQ(loaded(jobs), stored(history[lastSaved]));
    }
}

TEST(JobsStoreTest, AFailedWriteOrFlushIsAnsweredAndTheNextSaveIsWholeAgain) {
    testkit::TempFolder folder("tavro-store-fail");
    const fs::path jobs = folder.path() / "jobs.json";
    const auto fileSystem = std::make_shared<FailingStoreFileSystem>();
    const auto history = libraryHistory();
    JobsStore store(jobs, fileSystem);
    store.load();
    store.waitDurable(store.save(history[0]));

    // An append that fails half-way: refused, and no torn line is left to
    // hide the next change.
    fileSystem->failAppends = true;
    EXPECT_THROW(store.save(history[1]), JobsFileSaveError);
    fileSystem->failAppends = false;
    store.waitDurable(store.save(history[2]));
    EXPECT_EQ(loaded(jobs), stored(history[2]));

    // A flush that fails: the waiter hears of it, and the next save writes
    // the whole library again.
    fileSystem->failFlushes = true;
    const auto ticket = store.save(history[3]);
    EXPECT_THROW(store.waitDurable(ticket), JobsFileSaveError);
    fileSystem->failFlushes = false;
    const int rewrites = store.rewrites();
    store.waitDurable(store.save(history[4]));
    EXPECT_EQ(store.rewrites(), rewrites + 1);
    store.close();
    EXPECT_EQ(loaded(jobs), stored(history[4]));
    EXPECT_EQ(decodeJobsFile(testkit::readFile(jobs)), stored(history[4]));
}

// A waiter that does not wait: told at once when its save is on storage
// already, else by the flusher once it is (or cannot be); a failed flush
// answers no, the whole rewrite of the next save answers yes, and closing
// answers whoever is left.
TEST(JobsStoreTest, AWaiterIsToldWhetherItsSaveReachedStorageWithoutWaitingForIt) {
    testkit::TempFolder folder("tavro-store-told");
    const fs::path jobs = folder.path() / "jobs.json";
    const auto fileSystem = std::make_shared<FailingStoreFileSystem>();
    const auto history = libraryHistory();
    JobsStore store(jobs, fileSystem);
    store.load();

    struct Answer {
        std::promise<std::pair<bool, std::thread::id>> promise;
        std::future<std::pair<bool, std::thread::id>> future = promise.get_future();
        std::function<void(bool)> teller() {
            return [this](bool durable) { promise.set_value({durable, std::this_thread::get_id()}); };
        }
        std::pair<bool, std::thread::id> get() {
            EXPECT_EQ(future.wait_for(std::chrono::minutes(2)), std::future_status::ready);
            return future.get();
        }
    };

    const auto first = store.save(history[0]);
    store.waitDurable(first);
    Answer known;
    store.whenDurable(first, known.teller());
    EXPECT_EQ(known.get(), std::make_pair(true, std::this_thread::get_id())) << "told at once, on this thread";

    // Told by the flusher, unless it had flushed before the call.
    Answer flushed;
    store.whenDurable(store.save(history[1]), flushed.teller());
    EXPECT_TRUE(flushed.get().first);

    fileSystem->failFlushes = true;
    const auto failed = store.save(history[2]);
    Answer refused;
    store.whenDurable(failed, refused.teller());
    EXPECT_FALSE(refused.get().first);
    EXPECT_THROW(store.waitDurable(failed), JobsFileSaveError);
    fileSystem->failFlushes = false;

    Answer rewritten;
    store.whenDurable(store.save(history[3]), rewritten.teller());
    EXPECT_TRUE(rewritten.get().first) << "the next save writes the library whole";

    std::vector<std::unique_ptr<Answer>> left;
    for (int i = 0; i < 3; ++i) {
        left.push_back(std::make_unique<Answer>());
        store.whenDurable(store.save(history[4]), left.back()->teller());
    }
    store.close();
    for (auto& answer : left) EXPECT_TRUE(answer->get().first) << "closing flushes what is owed";
    Answer afterClose;
    store.whenDurable(first, afterClose.teller());
    EXPECT_TRUE(afterClose.get().first);
    EXPECT_EQ(loaded(jobs), stored(history[4]));
}

}  // namespace
}  // namespace tavro
