// File checks of finished rows on real files with the real ffprobe: what a
// finished download gets when its file was left alone, moved, renamed,
// truncated, overwritten or replaced by a link; and the safe forms around
// the checks: at most two inspections at once, each probe with its time-out
// on the manual clock, results of checks the ledger no longer accepts
// dropped, unchanged files not read again, and a file hashed once a check.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "core/media/output_checks.h"
#include "core/model/media_archive.h"
#include "core/queue/file_verification.h"
#include "core/queue/job_queue.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using State = JobSummary::State;
using Verdict = FileCheck::Verdict;
using namespace std::chrono_literals;

// Tests that set this probe need ffprobe installed at this path; the others use shell scripts in
// its place or none at all.
const fs::path ffprobe = "/usr/bin/ffprobe";

// Writes exactly `size` bytes in chunks of 4096, the last one cut short: 20'000 bytes are four
// full chunks and one of 3616. An existing file is emptied and refilled in place, so its path
// stays the same.
void writeBytes(const fs::path& path, std::size_t size, char fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string chunk(4096, fill);
    for (std::size_t written = 0; written < size; written += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
}

// Waits (on real time, with a generous bound) until `ready` holds.
template <typename Ready>
bool eventually(Ready ready) {
    // 2000 tries of 10 ms allow about 20 seconds of sleeping, and a last look follows, so a
    // condition met during the final sleep still counts.
    for (int i = 0; i < 2000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return ready();
}

// rchar counts the bytes passed through read calls, including those served from the page cache, so
// a second read of a cached file still shows. Tests take the difference of two readings. Answers 0
// if the counter cannot be found.
std::int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// The probe scripts leave one uniquely named file per start, so the number of entries is the
// number of probe runs, even when two start together. The folder must exist, or the iterator
// throws.
std::size_t entriesIn(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

class FileVerificationTest : public ::testing::Test {
protected:
    // A finished media row for `file`, saved with its capture and not yet
    // checked, in a queue restored from the job file.
    std::shared_ptr<JobQueue> queueWithRows(const std::vector<JobSummary>& rows) {
        // The rows have to be in the job file before the queue loads it. loadPersisted answers
        // nothing on success, hence the expectation of false.
        fixture.writeRows(rows);
        auto queue = fixture.make();
        EXPECT_FALSE(queue->loadPersisted());
        return queue;
    }

    static JobSummary finishedRow(const std::string& jobId, const fs::path& file) {
        JobSummary row = testkit::sampleQueueRow(jobId, State::done);
        row.path = file.string();
        return row;
    }

    // Returns a copy of the row as it is now, so it has to be called again after a further check.
    // A missing row records a failure and gives an empty row, since a fatal assertion cannot be
    // used in a function that returns a value.
    JobSummary stored(JobQueue& queue, const std::string& jobId) {
        for (const auto& row : queue.list())
            if (row.jobId == jobId) return row;
        ADD_FAILURE() << "no row " << jobId;
        return {};
    }

    // The automatic pass: it reserves the rows due for review and checks them, blocking until the
    // outcomes are in. The generation is read before the reservations, so a library cleared after
    // that point no longer matches it.
    FileRecheckSummary recheck(JobQueue& queue) {
        const std::string generation = queue.libraryGeneration();
        return queue.recheckExistingFiles(queue.reserveFileReviews(), generation);
    }

    // A probe that notes each start in `starts`, then waits for `release`
    // before answering like ffprobe would for a good file.
    fs::path blockingProbe() {
        // Made before any probe starts, because mktemp needs the folder. The release file is never
        // taken away, so once it exists every later probe answers at once.
        fs::create_directories(starts);
        return testkit::writeShellScript(fixture.support() / "blocking-probe",
                                         "mktemp -p '" + starts.string() + "' >/dev/null\n"
                                         "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\n"
                                         "echo 2.5\n");
    }

    // Declared before the two paths, which are built from its support folder when the members are
    // initialised in this order.
    QueueFixture fixture;
    fs::path starts = fixture.support() / "probe-starts";
    fs::path release = fixture.support() / "probe-release";
};

// Every case makes real media, restores a row for it, damages or moves the file and then runs one
// pass. The row, the summary, the archive and the job file must all tell the same outcome.
TEST_F(FileVerificationTest, AFinishedDownloadGetsTheVerdictOfWhatHappenedToItsFile) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& file, const fs::path& elsewhere)> change;
        Verdict verdict;
        std::optional<bool> verified;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases{
        {"untouched", [](const fs::path&, const fs::path&) {}, Verdict::verified, true, std::nullopt},
        {"moved", [](const fs::path& file, const fs::path& elsewhere) { fs::rename(file, elsewhere / "moved.mp4"); },
         Verdict::invalid, false, "file missing"},
        {"renamed",
         [](const fs::path& file, const fs::path&) { fs::rename(file, file.parent_path() / "renamed.mp4"); },
         Verdict::invalid, false, "file missing"},
        {"truncated", [](const fs::path& file, const fs::path&) { fs::resize_file(file, fs::file_size(file) / 2); },
         Verdict::invalid, false, "unreadable media"},
        {"truncated below the minimum", [](const fs::path& file, const fs::path&) { fs::resize_file(file, 1000); },
         Verdict::invalid, false, "file too small (1000 bytes)"},
        {"overwritten with other bytes",
         [](const fs::path& file, const fs::path&) { writeBytes(file, fs::file_size(file), 'x'); }, Verdict::invalid,
         false, "unreadable media"},
        {"replaced by a symbolic link",
         [](const fs::path& file, const fs::path& elsewhere) {
             // The link takes the exact path of the row and leads to intact media, so the verdict
             // comes from the link itself and not from what it points to. It is inconclusive, not
             // invalid.
             fs::rename(file, elsewhere / "real.mp4");
             fs::create_symlink(elsewhere / "real.mp4", file);
         },
         Verdict::inconclusive, std::nullopt, std::string(Completeness::symbolicLinkReason)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture local;
        local.probeURL = ffprobe;
        const fs::path elsewhere = local.support() / "elsewhere";
        fs::create_directories(elsewhere);
        const fs::path file = local.output() / "clip.mp4";
        ASSERT_TRUE(testkit::makeTestMedia(file, 4.0));
        // Half of the file must still exceed the minimum size. Otherwise the truncated case would
        // be rejected as too small and never reach the probe that finds it unreadable.
        ASSERT_GT(fs::file_size(file), 2 * QueueLimits::defaultMinimumBytes);
        local.writeRows({finishedRow("job-1", file)});
        auto queue = local.make();
        ASSERT_FALSE(queue->loadPersisted());

        // Comes after the load and before the check, as if the file had changed while the finished
        // row was waiting.
        c.change(file, elsewhere);
        const std::string generation = queue->libraryGeneration();
        const FileRecheckSummary summary = queue->recheckExistingFiles(queue->reserveFileReviews(), generation);
        EXPECT_EQ(summary.checked(), 1);
        // A media row lands in exactly one of these three counts, never among the saved files.
        EXPECT_EQ(summary.verified + summary.invalid + summary.inconclusive, 1);

        JobSummary row;
        for (const auto& r : queue->list())
            if (r.jobId == "job-1") row = r;
        EXPECT_EQ(row.state, State::done);
        EXPECT_EQ(row.verified, c.verified);
        EXPECT_EQ(row.message, c.message);
        // The path stays as recorded even when the file was moved or renamed: the check does not
        // go looking for it.
        EXPECT_EQ(row.path, file.string());
        if (c.verdict == Verdict::verified) {
            EXPECT_EQ(summary.verified, 1);
            ASSERT_TRUE(row.durationSeconds);
            // The encoded length need not be exactly the four seconds asked for, so a small
            // difference is allowed.
            EXPECT_NEAR(*row.durationSeconds, 4.0, 0.2);
            EXPECT_EQ(row.fileConfidence(false), FileConfidence::verified);
            // Recorded in the archive, so the capture is no longer kept.
            EXPECT_FALSE(row.capture);
            EXPECT_TRUE(MediaArchive::besideJobsFile(local.jobsFile())
                            .verifiedOutput(testkit::sampleQueueCapture("job-1")));
        } else {
            EXPECT_FALSE(row.durationSeconds);
            // Only a verified row gives up its capture; after any other verdict it is kept.
            EXPECT_TRUE(row.capture);
            EXPECT_EQ(row.fileConfidence(false),
                      c.verdict == Verdict::invalid ? FileConfidence::invalid : FileConfidence::unverified);
        }
        // The check's outcome is in the job file at once.
        const auto saved = local.savedRows();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].verified, c.verified);
        EXPECT_EQ(saved[0].message, c.message);
    }
}

// Goes through a finished download's whole course: a check started under a completion id makes it
// playable, and a later pass that finds the file spoiled takes that offer back.
TEST_F(FileVerificationTest, ACompletionCheckKeepsPlayableEvidenceUntilTheFileChanges) {
    fixture.probeURL = ffprobe;
    const fs::path file = fixture.output() / "clip.mp4";
    ASSERT_TRUE(testkit::makeTestMedia(file));
    auto queue = queueWithRows({finishedRow("job-1", file)});
    // Only the row is taken from the reservation. The check below is begun with a completion id
    // and without the token, unlike the checks that belong to a review.
    const JobSummary row = queue->reserveFileReviews().at(0).job;

    auto task = queue->beginFileCheck(row, std::string("COMPLETION-1"), std::nullopt);
    ASSERT_TRUE(task);
    EXPECT_EQ(awaitFileCheck(*task), Verdict::verified);
    auto snapshot = queue->localSnapshot();
    ASSERT_EQ(snapshot.completions.size(), 1u);
    EXPECT_EQ(snapshot.completions[0].id, "COMPLETION-1");
    EXPECT_TRUE(snapshot.completions[0].canPlay);
    // The added tracking parameter does not keep the address from matching the row's page.
    EXPECT_TRUE(queue->lookup({"https://video.example/watch?v=job-1&utm_source=x"}).size() == 1);

    // The size is read before the file is opened and emptied, so the new content has the old
    // length. A check that went by size alone would miss the change.
    writeBytes(file, fs::file_size(file), 'x');
    EXPECT_EQ(recheck(*queue).invalid, 1);
    EXPECT_TRUE(queue->localSnapshot().completions.empty());
    // A row found invalid is no longer offered to the browser's lookup.
    EXPECT_TRUE(queue->lookup({"https://video.example/watch?v=job-1"}).empty());
    EXPECT_TRUE(queue->lookup({}).empty());
}

TEST_F(FileVerificationTest, AnUnchangedFileIsNotProbedAgainButAChangedOneIs) {
    const fs::path runs = fixture.support() / "probe-runs";
    fs::create_directories(runs);
    // Notes its start and then becomes the real ffprobe with the same arguments, so runs can be
    // counted while the verdicts stay genuine.
    fixture.probeURL = testkit::writeShellScript(
        fixture.support() / "counting-probe", "mktemp -p '" + runs.string() + "' >/dev/null\nexec '" +
                                                  ffprobe.string() + "' \"$@\"\n");
    const fs::path file = fixture.output() / "clip.mp4";
    ASSERT_TRUE(testkit::makeTestMedia(file));
    auto queue = queueWithRows({finishedRow("job-1", file)});

    EXPECT_EQ(recheck(*queue).verified, 1);
    EXPECT_EQ(entriesIn(runs), 1u);
    // Taken after the first pass, which had to read the file; only the two repeated passes are
    // measured.
    const std::int64_t before = bytesReadSoFar();
    EXPECT_EQ(recheck(*queue).verified, 1);
    EXPECT_EQ(recheck(*queue).verified, 1);
    EXPECT_EQ(entriesIn(runs), 1u);
    // Neither the probe nor a hash read the file again (the job file and
    // the archive are small).
    EXPECT_LT(bytesReadSoFar() - before, static_cast<std::int64_t>(fs::file_size(file)));

    // A new modification time is a new identity: the file is probed again.
    fs::last_write_time(file, fs::last_write_time(file) - 1h);
    EXPECT_EQ(recheck(*queue).verified, 1);
    EXPECT_EQ(entriesIn(runs), 2u);
}

// A file judged by an older probe (one that found no duration) stays as it
// was for the automatic passes, but a recheck the user asks for probes it
// again and takes the new answer.
TEST_F(FileVerificationTest, ARecheckTheUserAsksForProbesAgainWhereAutomaticPassesReuseTheVerdict) {
    const fs::path runs = fixture.support() / "probe-runs";
    const fs::path answer = fixture.support() / "probe-answer";
    fs::create_directories(runs);
    // The script prints whatever this file holds. A duration of 0 makes the row invalid at first,
    // and rewriting the file later plays the part of a better probe.
    std::ofstream(answer) << "0\n";
    fixture.probeURL = testkit::writeShellScript(
        fixture.support() / "answering-probe",
        "mktemp -p '" + runs.string() + "' >/dev/null\ncat '" + answer.string() + "'\n");
    const fs::path file = fixture.output() / "clip.mp4";
    // Not real media, but large enough to pass the size check, so the verdict rests on the
    // script's answer alone.
    writeBytes(file, 20'000, 'm');
    auto queue = queueWithRows({finishedRow("job-1", file)});

    EXPECT_EQ(recheck(*queue).invalid, 1);
    EXPECT_EQ(stored(*queue, "job-1").verified, false);
    EXPECT_EQ(entriesIn(runs), 1u);

    // A newer probe would find the duration; the automatic pass does not ask it.
    std::ofstream(answer, std::ios::trunc) << "2.5\n";
    // The script would now answer 2.5, yet the verdict stays invalid and the run count stays at 1:
    // the remembered result was used.
    EXPECT_EQ(recheck(*queue).invalid, 1);
    EXPECT_EQ(entriesIn(runs), 1u);

    // Unlike the automatic pass this takes no reservations from the caller, and it passes over the
    // remembered verdict of an unchanged file.
    const FileRecheckSummary requested = queue->recheckFiles();
    EXPECT_EQ(requested.verified, 1);
    EXPECT_EQ(requested.invalid, 0);
    EXPECT_EQ(entriesIn(runs), 2u);
    EXPECT_EQ(stored(*queue, "job-1").verified, true);
    EXPECT_EQ(fixture.savedRows().at(0).verified, true);
    // The new verdict is the one the automatic passes remember now.
    EXPECT_EQ(recheck(*queue).verified, 1);
    EXPECT_EQ(entriesIn(runs), 2u);
}

TEST_F(FileVerificationTest, AFileIsHashedOnceForTheArchiveAndReadNoMore) {
    // A plain file is inspected by size alone, so what the check reads is
    // the archive's hash.
    const fs::path file = fixture.output() / "archive.zip";
    // 8 MiB, large enough that reading the job file and the archive hardly counts beside it.
    const std::size_t size = 8 * 1024 * 1024;
    writeBytes(file, size, 'z');
    JobSummary row = finishedRow("job-1", file);
    row.category = JobCategory::file;
    // The kind in the capture is set along with the row's category, so both describe a plain file.
    row.capture->kind = MediaKind::file;
    auto queue = queueWithRows({row});

    const std::int64_t before = bytesReadSoFar();
    const FileRecheckSummary summary = recheck(*queue);
    // Measured before digest() is called below, which reads the whole file again in this same
    // process.
    const std::int64_t read = bytesReadSoFar() - before;
    EXPECT_EQ(summary.saved, 1);
    EXPECT_GE(read, static_cast<std::int64_t>(size));
    // At most 10 MiB: one full read of 8 MiB with 2 MiB to spare for small files. Reading the file
    // twice would come to 16 MiB and fail.
    EXPECT_LT(read, static_cast<std::int64_t>(size + size / 4));
    // Looked up with the local row's capture, because the stored row has lost its own by now.
    const auto entry = MediaArchive::besideJobsFile(fixture.jobsFile()).entry(row.capture->redacted());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->artifacts.at(0).sha256, MediaArchive::digest(file));
    const JobSummary checked = stored(*queue, "job-1");
    EXPECT_EQ(checked.verified, true);
    EXPECT_EQ(checked.fileConfidence(false), FileConfidence::saved);
    EXPECT_FALSE(checked.capture);
}

TEST_F(FileVerificationTest, AtMostTwoInspectionsRunAtOnce) {
    fixture.probeURL = blockingProbe();
    std::vector<JobSummary> rows;
    for (int i = 0; i < 5; ++i) {
        const fs::path file = fixture.output() / ("clip-" + std::to_string(i) + ".mp4");
        writeBytes(file, 20'000, 'm');
        rows.push_back(finishedRow("job-" + std::to_string(i), file));
    }
    auto queue = queueWithRows(rows);
    std::vector<FileCheckTask> tasks;
    for (const auto& reservation : queue->reserveFileReviews()) {
        // Returns without waiting for the probe, so all five checks are pending before the first
        // can end.
        auto task = queue->beginFileCheck(reservation.job, std::nullopt, reservation.token);
        ASSERT_TRUE(task);
        tasks.push_back(*task);
    }
    // Checks that still wait for their turn count as checking too, not just the two that run.
    EXPECT_EQ(queue->localSnapshot().checkingJobIds.size(), 5u);
    ASSERT_TRUE(eventually([&] { return entriesIn(starts) == 2; }));
    // Reaching two proves only that two have started; the pause gives a third the chance to appear
    // if the limit did not hold.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(entriesIn(starts), 2u);
    // The queue answers meanwhile: the checks hold no lock.
    EXPECT_EQ(queue->list().size(), 5u);

    // The file's existence is the signal, whatever it contains. The two held probes end, and the
    // remaining three get their turn.
    std::ofstream(release.string()).put('\n');
    for (const auto& task : tasks) EXPECT_EQ(awaitFileCheck(task), Verdict::verified);
    EXPECT_EQ(entriesIn(starts), 5u);
    EXPECT_TRUE(queue->localSnapshot().checkingJobIds.empty());
}

TEST_F(FileVerificationTest, AProbeThatHangsEndsAtItsTimeOutOnTheCheckClock) {
    auto clock = std::make_shared<ManualMonotonicClock>();
    // Given to the fixture before the queue is made, so the probe's time-out follows this clock
    // and passes only when the test advances it.
    fixture.probeClock = clock;
    fixture.probeURL = blockingProbe();
    const fs::path file = fixture.output() / "clip.mp4";
    writeBytes(file, 20'000, 'm');
    auto queue = queueWithRows({finishedRow("job-1", file)});
    const auto reservation = queue->reserveFileReviews().at(0);
    auto task = queue->beginFileCheck(reservation.job, std::nullopt, reservation.token);
    ASSERT_TRUE(task);
    // The probe must be running before the clock moves; time advanced earlier would not count
    // towards its time-out.
    ASSERT_TRUE(eventually([&] { return entriesIn(starts) == 1; }));

    // After 9 seconds the probe must still be running, and after 11 it must have ended, so the
    // time-out lies between the two. The wait of 300 ms is real time, enough for an early end to
    // show.
    clock->advance(9s);
    EXPECT_EQ(task->wait_for(300ms), std::future_status::timeout);
    clock->advance(2s);
    // A probe that hangs says nothing about the file, so the row is not called invalid.
    EXPECT_EQ(awaitFileCheck(*task), Verdict::inconclusive);
    const JobSummary row = stored(*queue, "job-1");
    EXPECT_EQ(row.message, std::string(Completeness::toolUnavailableReason));
    // The field is optional, and this expects it to be empty, not to hold false.
    EXPECT_FALSE(row.verified);
}

TEST_F(FileVerificationTest, ResultsTheLedgerNoLongerAcceptsChangeNothing) {
    fixture.probeURL = blockingProbe();
    std::vector<JobSummary> rows;
    // The order matters: the reservations are used by index below, 0 for removed, 1 for cleared
    // and 2 for edited.
    for (const std::string id : {"removed", "cleared", "edited"}) {
        const fs::path file = fixture.output() / (id + ".mp4");
        writeBytes(file, 20'000, 'm');
        rows.push_back(finishedRow(id, file));
    }
    auto queue = queueWithRows(rows);
    auto reservations = queue->reserveFileReviews();
    ASSERT_EQ(reservations.size(), 3u);

    // A row removed while its check runs: the check stops and is dropped.
    auto removed = queue->beginFileCheck(reservations[0].job, std::nullopt, reservations[0].token);
    ASSERT_TRUE(removed);
    // Waits for the probe to start, so the removal meets a running check and not one still in the
    // queue.
    ASSERT_TRUE(eventually([&] { return entriesIn(starts) == 1; }));
    queue->removeLibraryJob("removed");
    // The release file does not exist yet, so the probe could not have answered; the empty result
    // comes from the removal.
    EXPECT_EQ(awaitFileCheck(*removed), std::nullopt);

    // A row edited after its reservation is not checked at all.
    ASSERT_FALSE(queue->setJobSpeed("edited", SpeedPreset::low));
    // Both passes below use this one generation. It is still current for the first and outdated
    // for the second, after clearFinished().
    const std::string generation = queue->libraryGeneration();
    std::ofstream(release.string()).put('\n');
    // Hands over the reservation made before the edit, so it no longer fits the row. Nothing is
    // checked and the item is counted as stale.
    const FileRecheckSummary pass = queue->recheckExistingFiles({reservations[2]}, generation);
    EXPECT_EQ(pass.stale, 1);
    EXPECT_EQ(pass.checked(), 0);
    EXPECT_FALSE(stored(*queue, "edited").verified);

    // A pass whose library was cleared meanwhile counts the rest as stale.
    queue->clearFinished();
    const FileRecheckSummary cleared = queue->recheckExistingFiles({reservations[1]}, generation);
    EXPECT_EQ(cleared, (FileRecheckSummary{0, 0, 0, 0, 1, 0}));
}

TEST_F(FileVerificationTest, APassJoinsTheCheckThatRunsOnTheSameFile) {
    fixture.probeURL = blockingProbe();
    const fs::path file = fixture.output() / "clip.mp4";
    writeBytes(file, 20'000, 'm');
    auto queue = queueWithRows({finishedRow("job-1", file)});
    const JobSummary row = queue->reserveFileReviews().at(0).job;
    // Started under a completion id, outside any review, so the later pass meets a check that it
    // did not begin itself.
    auto first = queue->beginFileCheck(row, std::string("COMPLETION-1"), std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return entriesIn(starts) == 1; }));

    const std::string generation = queue->libraryGeneration();
    auto reservations = queue->reserveFileReviews();
    ASSERT_EQ(reservations.size(), 1u);
    // The row is still handed out for review although it is being checked, but marked as joined to
    // the running check.
    EXPECT_TRUE(reservations[0].joined);
    // Runs on its own thread because the call blocks until the shared probe ends, and that probe
    // is released only on the next line.
    auto pass = std::async(std::launch::async,
                           [&] { return queue->recheckExistingFiles(reservations, generation); });
    std::ofstream(release.string()).put('\n');
    EXPECT_EQ(pass.get().verified, 1);
    EXPECT_EQ(awaitFileCheck(*first), Verdict::verified);
    // Two callers got the verdict from a single probe run.
    EXPECT_EQ(entriesIn(starts), 1u);
}

// No probe is set in this fixture. Media cannot be judged without one and stays inconclusive,
// while a plain file needs none.
TEST_F(FileVerificationTest, AMediaRowWithoutAProbeStaysUnverifiedAndAPlainFileIsSaved) {
    const fs::path media = fixture.output() / "clip.mp4";
    const fs::path plain = fixture.output() / "notes.pdf";
    writeBytes(media, 20'000, 'm');
    // Only 10 bytes: the minimum size that applies to media does not hold for a plain file.
    writeBytes(plain, 10, 'p');
    JobSummary plainRow = finishedRow("plain", plain);
    plainRow.category = JobCategory::file;
    auto queue = queueWithRows({finishedRow("media", media), plainRow});
    // In field order: none verified, one saved, one inconclusive, and nothing invalid, stale or
    // imported.
    EXPECT_EQ(recheck(*queue), (FileRecheckSummary{0, 1, 1, 0, 0, 0}));
    const JobSummary mediaRow = stored(*queue, "media");
    EXPECT_FALSE(mediaRow.verified);
    EXPECT_EQ(mediaRow.message, std::string(Completeness::toolUnavailableReason));
    EXPECT_EQ(stored(*queue, "plain").verified, true);
    // Nothing checked: an empty library.
    QueueFixture empty;
    auto none = empty.make();
    EXPECT_EQ(none->recheckExistingFiles(none->reserveFileReviews(), none->libraryGeneration()),
              FileRecheckSummary{});
}

TEST(FileCheckRunnerTest, WorkLeftQueuedWhenTheRunnerGoesCountsAsDropped) {
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::promise<std::optional<Verdict>> never;
    FileCheckTask dropped = never.get_future().share();
    {
        // With a single worker the first job holds the only place until the gate opens, so the
        // second is still queued behind it.
        FileCheckRunner runner(1);
        runner.submit([opened] { opened.wait(); });
        // The job owns the only promise for `dropped`. If the runner discards the job unrun, the
        // promise is destroyed with it, which makes the future ready with an error instead of
        // leaving it waiting. The shared pointer keeps the job copyable, since a promise can only
        // be moved.
        runner.submit([promise = std::make_shared<std::promise<std::optional<Verdict>>>(std::move(never))] {
            promise->set_value(Verdict::verified);
        });
        // Opened before the runner is destroyed at the end of the scope; otherwise its first job
        // would wait forever.
        gate.set_value();
    }
    // Either it ran before the runner went, or it never will: no waiter hangs.
    const auto verdict = awaitFileCheck(dropped);
    // Opening the gate and destroying the runner race with each other, so both outcomes are
    // allowed. What counts is that the wait above returned.
    EXPECT_TRUE(!verdict || *verdict == Verdict::verified);
}

}  // namespace
}  // namespace tavro
