// The restore of the saved queue: a damaged job file is kept for the user
// and never written over, a good one comes back repaired (resumable rows
// queued again in order, the rest failed or marked with the reason), ids of
// imported files made unique, the archive seeded, and rows that name an
// unknown queue keep what they hold.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/media/publication_witness.h"
#include "core/model/media_archive.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_file.h"
#include "core/queue/jobs_journal.h"
#include "core/queue/publication_records.h"
#include "core/queue/queue_messages.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/row_list_change.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"
#include "core/util/text.h"
#include "tests/support/file_contents.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using testkit::sampleQueueCapture;
using testkit::sampleQueueRow;
using State = JobSummary::State;

const std::string kUnreadable =
    "Could not read the download library. Restore its backup or check access, then reopen Tavro. The existing "
    "library was kept.";

TEST(JobQueueRestoreTest, ADamagedJobFileIsKeptAndNoSaveWritesOverIt) {
    const std::string good = [] {
        QueueFixture fixture;
        fixture.writeRows({sampleQueueRow("a", State::queued), sampleQueueRow("b", State::done)});
        return testkit::readFile(fixture.jobsFile());
    }();
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"not JSON", "this is not the library\n"},
        {"empty", ""},
        {"an object, not a list", R"({"jobId":"a","state":"queued"})"},
        {"a state of the wrong type", R"([{"jobId":"a","title":"A","state":5}])"},
        {"a row without its id", R"([{"title":"A","state":"queued"}])"},
        {"an unknown state", R"([{"jobId":"a","title":"A","state":"exploded"}])"},
        {"a list of texts", R"(["a","b"])"},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        QueueFixture fixture;
        testkit::writeFile(fixture.jobsFile(), bytes);
        const auto queue = fixture.make();
        const auto error = queue->loadPersisted();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), "http");
        EXPECT_EQ(error->message(), kUnreadable);
        EXPECT_TRUE(queue->list().empty());

        // Every save is skipped or refused with the user's sentence.
        EXPECT_EQ(queue->enqueueWaiting(sampleQueueCapture("later"))->message(), QueueMessages::librarySaveFailed);
        EXPECT_EQ(queue->enqueueResolvedDownload(sampleQueueCapture("now"))->message(),
                  QueueMessages::librarySaveFailed);
        EXPECT_EQ(queue->enqueueDownload(sampleQueueCapture("now"))->message(), kUnreadable);
        EXPECT_EQ(queue->handleDownloadLater(sampleQueueCapture("later"), {}).size(), 2u);
        queue->setJobSpeed("now", SpeedPreset::low);
        queue->clearFinished();
        queue->clearFailed();
        fixture.scheduler.advance(std::chrono::minutes(5));
        EXPECT_TRUE(queue->list().empty());
        EXPECT_EQ(testkit::readFile(fixture.jobsFile()), bytes);
        EXPECT_EQ(fixture.fileSystem->saves, 0);

        // The next start finds it as it was.
        EXPECT_EQ(fixture.make()->loadPersisted(), error);
        EXPECT_EQ(testkit::readFile(fixture.jobsFile()), bytes);
    }
}

// The job file of rows a and b and a journal that adds c, d, e and f, one
// change a line.
struct JournalledRows {
    std::string jobFile;
    std::string journal;
    // Where the line that adds each of c, d, e and f begins.
    std::vector<std::size_t> changeBegins;
};

JournalledRows journalledRows() {
    JournalledRows library;
    std::vector<JobSummary> rows = {sampleQueueRow("a", State::done), sampleQueueRow("b", State::done)};
    library.jobFile = encodeJobsFile(rows);
    library.journal = journalHeaderLine(sha256Hex(library.jobFile));
    for (const char* id : {"c", "d", "e", "f"}) {
        const JobRowList before(rows);
        rows.push_back(sampleQueueRow(id, State::done));
        library.changeBegins.push_back(library.journal.size());
        library.journal += journalChangeLine(RowListChange::between(before, JobRowList(rows)));
    }
    return library;
}

std::vector<std::string> ids(const std::vector<JobSummary>& listed) {
    std::vector<std::string> out;
    for (const auto& row : listed) out.push_back(row.jobId);
    return out;
}

// A journal with one flipped byte in a middle line: the whole journal is
// kept aside, the rows up to the damage load and become the job file, the
// user hears what was loaded and where the rest is kept (not the sentence
// of an unreadable job file, which loads nothing), and the queue goes on; a
// quit leaves the job file alone as the library and the copy as it was.
TEST(JobQueueRestoreTest, AJournalDamagedMidwayIsKeptAsideAndTheUserIsTold) {
    QueueFixture fixture;
    const JournalledRows library = journalledRows();
    std::string journal = library.journal;
    const std::size_t flippedAt = library.changeBegins[2] + 40;
    journal[flippedAt] = static_cast<char>(journal[flippedAt] ^ 0x01);
    testkit::writeFile(fixture.jobsFile(), library.jobFile);
    const fs::path journalFile = journalFilePath(fixture.jobsFile());
    testkit::writeFile(journalFile, journal);
    const fs::path aside = fs::path(journalFile).concat(".discarded-1");
    // What a lost row had fetched stays for it, should the copy be restored.
    const fs::path lostPieces = fixture.support() / "scratch" / "e" / "piece-0";
    fs::create_directories(lostPieces.parent_path());
    testkit::writeFile(lostPieces, "fetched");
    {
        const auto queue = fixture.make();
        const auto error = queue->loadPersisted();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(),
                  "The download library's journal was damaged. Its changes up to the damage were loaded; the whole "
                  "journal, with the changes after it, was kept as jobs.journal.discarded-1 in the library's folder.");
        EXPECT_EQ(ids(queue->list()), (std::vector<std::string>{"a", "b", "c", "d"}));
        EXPECT_EQ(testkit::readFile(aside), journal);
        EXPECT_EQ(ids(decodeJobsFile(testkit::readFile(fixture.jobsFile()))),
                  (std::vector<std::string>{"a", "b", "c", "d"}));
        EXPECT_EQ(testkit::readFile(lostPieces), "fetched");

        EXPECT_EQ(queue->enqueueWaiting(sampleQueueCapture("g")), std::nullopt);
        queue->shutdown();
    }
    EXPECT_EQ(readJobsJournal(testkit::readFile(journalFile)).lines.size(), 0u);
    EXPECT_EQ(ids(decodeJobsFile(testkit::readFile(fixture.jobsFile()))),
              (std::vector<std::string>{"a", "b", "c", "d", "g"}));
    EXPECT_EQ(testkit::readFile(aside), journal);
    const auto again = fixture.make();
    EXPECT_EQ(again->loadPersisted(), std::nullopt) << "told once";
    EXPECT_EQ(again->list().size(), 5u);
}

// The sentence speaks of changes after the damage only where the copy set
// aside holds some that check out: not after zeros a crash left in the
// journal's tail (every change loaded), nor after damage in its last change.
TEST(JobQueueRestoreTest, TheUserHearsOfChangesAfterTheDamageOnlyWhereTheCopyHoldsSome) {
    const JournalledRows library = journalledRows();
    const auto flipped = [&](std::size_t change) {
        std::string journal = library.journal;
        const std::size_t at = library.changeBegins[change] + 40;
        journal[at] = static_cast<char>(journal[at] ^ 0x01);
        return journal;
    };
    const std::string withChangesAfter =
        "The download library's journal was damaged. Its changes up to the damage were loaded; the whole journal, "
        "with the changes after it, was kept as jobs.journal.discarded-1 in the library's folder.";
    const std::string withoutChangesAfter =
        "The download library's journal was damaged. Its changes up to the damage were loaded; the whole journal "
        "was kept as jobs.journal.discarded-1 in the library's folder.";
    struct Case {
        const char* name;
        std::string journal;
        std::vector<std::string> loads;
        const std::string& sentence;
    };
    const std::vector<Case> cases = {
        {"a byte flipped in the second change", flipped(1), {"a", "b", "c"}, withChangesAfter},
        {"a byte flipped in the last change", flipped(3), {"a", "b", "c", "d", "e"}, withoutChangesAfter},
        {"zeros after the last change", library.journal + std::string(4096, '\0'), {"a", "b", "c", "d", "e", "f"},
         withoutChangesAfter},
        {"the last change zeroed",
         library.journal.substr(0, library.changeBegins[3]) +
             std::string(library.journal.size() - library.changeBegins[3], '\0'),
         {"a", "b", "c", "d", "e"},
         withoutChangesAfter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        testkit::writeFile(fixture.jobsFile(), library.jobFile);
        testkit::writeFile(journalFilePath(fixture.jobsFile()), c.journal);
        const auto queue = fixture.make();
        const auto error = queue->loadPersisted();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.sentence);
        EXPECT_EQ(ids(queue->list()), c.loads);
        queue->shutdown();
    }
}

TEST(JobQueueRestoreTest, AMissingFileIsAFirstStartAndAnEmptyListSavesNothing) {
    QueueFixture fixture;
    const auto first = fixture.make();
    EXPECT_EQ(first->loadPersisted(), std::nullopt);
    EXPECT_TRUE(first->list().empty());
    EXPECT_FALSE(fs::exists(fixture.jobsFile()));
    EXPECT_EQ(first->enqueueWaiting(sampleQueueCapture("later")), std::nullopt);
    EXPECT_EQ(fixture.savedRows().size(), 1u);

    QueueFixture empty;
    empty.writeRows({});
    const auto queue = empty.make();
    EXPECT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_TRUE(queue->list().empty());
    EXPECT_EQ(empty.fileSystem->saves, 0);
}

TEST(JobQueueRestoreTest, RowsComeBackRepairedAndResumableOnesQueueAgainInOrder) {
    QueueFixture fixture;
    auto running = sampleQueueRow("running", State::running);
    running.message = "42%";
    auto queued = sampleQueueRow("queued", State::queued);
    auto lostRunning = sampleQueueRow("lost-running", State::running);
    lostRunning.capture.reset();
    auto lostPaused = sampleQueueRow("lost-paused", State::paused);
    lostPaused.capture.reset();
    auto loginPaused = sampleQueueRow("login-paused", State::paused);
    loginPaused.capture->source.credentialRefreshRequired = true;
    // Credentials never reach the job file, so a row that carried a cookie
    // comes back needing a fresh login as well.
    auto cookiePaused = sampleQueueRow("cookie-paused", State::paused);
    cookiePaused.capture->source.cookie = "session=1";
    auto plainPaused = sampleQueueRow("plain-paused", State::paused);
    auto loginQueued = sampleQueueRow("login-queued", State::queued);
    loginQueued.capture->source.credentialRefreshRequired = true;
    auto unsafe = sampleQueueRow("unsafe", State::queued);
    unsafe.jobId = "../unsafe";
    unsafe.capture->jobId = "../unsafe";
    auto savedLost = sampleQueueRow("saved-lost", State::waiting);
    savedLost.capture.reset();
    auto savedLogin = sampleQueueRow("saved-login", State::waiting);
    savedLogin.capture->source.credentialRefreshRequired = true;
    savedLogin.waitingNeedsSourceRefresh = true;
    auto done = sampleQueueRow("done", State::done);
    done.verified = true;
    fixture.writeRows({running, queued, lostRunning, lostPaused, loginPaused, cookiePaused, plainPaused, loginQueued,
                       unsafe, savedLost, savedLogin, done});

    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    const auto rows = queue->list();
    ASSERT_EQ(rows.size(), 12u);
    struct Expected {
        State state;
        std::optional<std::string> message;
    };
    const std::vector<Expected> expected = {
        {State::queued, std::nullopt},
        {State::queued, std::nullopt},
        {State::error, "cancelled"},
        {State::error, "cannot resume \u2014 job details were not saved"},
        {State::error, std::string(QueueMessages::refreshInBrowser)},
        {State::error, std::string(QueueMessages::refreshInBrowser)},
        {State::paused, std::nullopt},
        {State::error, std::string(QueueMessages::refreshInBrowser)},
        {State::error, std::string(QueueMessages::unsafeJobId)},
        {State::waiting, "Saved download details are missing. Cancel this item and paste the link again."},
        {State::waiting, std::string(QueueMessages::needsFreshSource)},
        {State::done, std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].jobId);
        EXPECT_EQ(rows[i].state, expected[i].state);
        EXPECT_EQ(rows[i].message, expected[i].message);
    }
    // Written once, at the load, as listed.
    EXPECT_EQ(fixture.fileSystem->saves, 1);
    EXPECT_EQ(fixture.savedRows(), rows);
    // A scheduling pass follows the restore.
    EXPECT_GE(fixture.scheduler.pendingCount(), 1u);
}

TEST(JobQueueRestoreTest, IdsOfImportedFilesAreMadeUniqueAndShort) {
    QueueFixture fixture;
    auto twinA = sampleQueueRow("file:twin", State::done);
    auto twinB = sampleQueueRow("file:twin", State::done);
    auto longId = sampleQueueRow("file:" + std::string(65, 'x'), State::done);
    auto single = sampleQueueRow("file:single", State::done);
    auto plainA = sampleQueueRow("plain", State::done);
    auto plainB = sampleQueueRow("plain", State::error);
    fixture.writeRows({twinA, twinB, longId, single, plainA, plainB});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    const auto rows = queue->list();
    const auto isFresh = [](const std::string& id) {
        return id.starts_with("file:") && id.size() == 41 && id.substr(5) == text::lowercased(id.substr(5));
    };
    EXPECT_TRUE(isFresh(rows[0].jobId)) << rows[0].jobId;
    EXPECT_TRUE(isFresh(rows[1].jobId)) << rows[1].jobId;
    EXPECT_NE(rows[0].jobId, rows[1].jobId);
    EXPECT_TRUE(isFresh(rows[2].jobId)) << rows[2].jobId;
    EXPECT_EQ(rows[3].jobId, "file:single");
    EXPECT_EQ(rows[4].jobId, "plain");
    EXPECT_EQ(rows[5].jobId, "plain");
    EXPECT_EQ(fixture.savedRows(), rows);
}

TEST(JobQueueRestoreTest, ARowNamingAnUnknownQueueKeepsWhatItHolds) {
    QueueFixture fixture;
    const std::string unknown = "6F1C2B4A-0000-4000-8000-0000000000FF";
    auto row = sampleQueueRow("orphan", State::waiting);
    row.queueId = unknown;
    row.capture->queueId = unknown;
    row.capture->source.referrer = "https://video.example/";
    fixture.writeRows({row, sampleQueueRow("running", State::running)});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    // The workspace is reported unreadable; the row is kept as saved and
    // refuses to start until the workspace is restored.
    EXPECT_TRUE(queue->workspace().unavailableReason);
    const auto saved = fixture.savedRows();
    EXPECT_EQ(saved[0].queueId, unknown);
    EXPECT_EQ(saved[0].capture, row.capture);
    EXPECT_EQ(queue->startWaiting("orphan", false)->message(), QueueMessages::unresolvedRow);
    EXPECT_EQ(fixture.savedRows()[0].capture, row.capture);
}

TEST(JobQueueRestoreTest, VerifiedLibraryRowsSeedTheArchive) {
    QueueFixture fixture;
    const fs::path file = fixture.output() / "seeded.mp4";
    testkit::writeFile(file, "media");
    auto seeded = sampleQueueRow("seeded", State::done);
    seeded.verified = true;
    seeded.path = file.string();
    auto subtitles = sampleQueueRow("subtitles", State::done);
    subtitles.verified = true;
    subtitles.path = (fixture.output() / "subtitles.mp4").string();
    subtitles.capture->output = MediaOutput{std::nullopt, "en", MediaOutput::Subtitle::srt, false};
    auto relative = sampleQueueRow("relative", State::done);
    relative.verified = true;
    relative.path = "relative.mp4";
    fixture.writeRows({seeded, subtitles, relative});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    // The archive learns the rows after the restore, on a worker; a question
    // to it waits for that.
    EXPECT_FALSE(queue->previouslyDownloaded(sampleQueueCapture("seeded")));

    const MediaArchive archive = MediaArchive::besideJobsFile(fixture.jobsFile());
    const auto entry = archive.entry(*seeded.capture);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->historicalPath, file.string());
    EXPECT_FALSE(archive.entry(*subtitles.capture));
    EXPECT_FALSE(archive.entry(*relative.capture));
    // The seeded row's file is known: deleting it makes the same capture an
    // earlier download.
    fs::remove(file);
    EXPECT_TRUE(queue->previouslyDownloaded(sampleQueueCapture("seeded")));
}

// A row that named where it goes is known by the folder its file is in, as
// the file system resolves it: rows in a folder reached through a link and
// rows in the folder itself are known alike, each by its own file.
TEST(JobQueueRestoreTest, PlacedRowsAreKnownByTheirFilesResolvedFolder) {
    QueueFixture fixture;
    const fs::path real = fixture.output() / "real";
    const fs::path linked = fixture.output() / "linked";
    fs::create_directories(real);
    fs::create_directory_symlink(real, linked);
    std::vector<JobSummary> rows;
    for (const auto& [id, folder] : std::vector<std::pair<std::string, fs::path>>{
             {"through-link", linked}, {"also-through-link", linked}, {"direct", real}, {"unplaced", real}}) {
        JobSummary row = sampleQueueRow(id, State::done);
        row.verified = true;
        row.path = (folder / (id + ".mp4")).string();
        if (id != "unplaced") row.destination = DownloadDestination{folder.string()};
        rows.push_back(row);
    }
    fixture.writeRows(rows);
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_FALSE(queue->previouslyDownloaded(sampleQueueCapture("never")));  // waits for the archive's write

    const MediaArchive archive = MediaArchive::besideJobsFile(fixture.jobsFile());
    for (const auto& row : rows) {
        const CaptureJob known =
            row.destination ? archiveCapture(*row.capture, fs::canonical(real)) : *row.capture;
        const auto entry = archive.entry(known);
        ASSERT_TRUE(entry) << row.jobId;
        EXPECT_EQ(entry->historicalPath, row.path) << row.jobId;
    }
    EXPECT_FALSE(archive.entry(archiveCapture(*rows[0].capture, linked)));
}

// A large library is seeded in parts, a few thousand rows each: of two
// rows that ask for the same download the later one is remembered, as when
// the rows are taken one by one; an entry the archive already has is left
// as it was, and a row the archive knows adds nothing.
TEST(JobQueueRestoreTest, ALargeLibrarySeedsTheArchiveAsASmallOneDoes) {
    QueueFixture fixture;
    const auto verified = [&](const std::string& id, const CaptureJob& capture, const std::string& name) {
        JobSummary row = sampleQueueRow(id, State::done);
        row.capture = capture;
        row.verified = true;
        row.path = (fixture.output() / name).string();
        return row;
    };
    const CaptureJob twice = sampleQueueCapture("twice");
    const CaptureJob recorded = sampleQueueCapture("recorded");
    std::vector<JobSummary> rows{verified("first", twice, "first.mp4"), verified("recorded", recorded, "new.mp4")};
    for (int i = 0; i < 5'000; ++i) {
        const std::string id = "row-" + std::to_string(i);
        rows.push_back(verified(id, sampleQueueCapture(id), id + ".mp4"));
    }
    rows.push_back(verified("last", twice, "last.mp4"));
    fixture.writeRows(rows);
    const MediaArchive archive = MediaArchive::besideJobsFile(fixture.jobsFile());
    archive.rememberVerifiedRows({{recorded, "/earlier/recorded.mp4"}});

    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_FALSE(queue->previouslyDownloaded(sampleQueueCapture("never")));  // waits for the seeding

    EXPECT_EQ(archive.entry(twice)->historicalPath, (fixture.output() / "last.mp4").string());
    EXPECT_EQ(archive.entry(recorded)->historicalPath, "/earlier/recorded.mp4");
    EXPECT_EQ(archive.entry(sampleQueueCapture("row-4999"))->historicalPath,
              (fixture.output() / "row-4999.mp4").string());
    EXPECT_EQ(parseJson(testkit::readFile(archive.url)).size(), 5'002u);
}

// A download whose files were published before the process ended, but
// whose outcome was never saved, comes back running: its publication record
// finds the file where it went, and the row is settled from it, fetching
// nothing. A record whose file is gone counts for nothing: that row is
// downloaded again.
TEST(JobQueueRestoreTest, ARunningRowWhosePublishedFileIsFoundIsSettledFromItWithoutAFetch) {
    QueueFixture fixture;
    CaptureJob file = sampleQueueCapture("published");
    file.kind = MediaKind::file;
    JobSummary published = JobSummary::make("published", "Published", State::running, file, JobCategory::file);
    published.admittedFolder = fixture.output().string();
    CaptureJob other = sampleQueueCapture("vanished");
    other.kind = MediaKind::file;
    JobSummary vanished = JobSummary::make("vanished", "Vanished", State::running, other, JobCategory::file);
    vanished.admittedFolder = fixture.output().string();
    fixture.writeRows({published, vanished});

    // What the engine's publication left: the file under its final name, and
    // the record made just before it moved there.
    const PublicationRecords records(PublicationRecords::besideJobsFile(fixture.jobsFile()));
    const fs::path staged = fixture.support() / "staged.bin";
    testkit::writeFile(staged, std::string(4096, 'x'));
    PublicationRecords::Witness witness(records, "published");
    const PublicationWitness::Scope scope(witness);
    witnessPublication({{staged, "Published.bin"}}, fixture.output());
    fs::rename(staged, fixture.output() / "Published.bin");
    const fs::path gone = fixture.support() / "gone.bin";
    testkit::writeFile(gone, "gone");
    PublicationRecords::Witness goneWitness(records, "vanished");
    goneWitness.aboutToPublish({fixture.output(), {{gone, "Vanished.bin", 1, 2, 4}}, {}});

    // The vanished one is fetched again and stays running (nothing answers).
    fixture.http->setDelayNanoseconds(std::uint64_t{3600} * 1'000'000'000);
    std::atomic<int> publishedArrivals{0};
    std::atomic<int> vanishedArrivals{0};
    fixture.http->setArrivalHook([&](const HTTPRequest& request) {
        const std::string url = request.url.toString();
        if (url.find("published") != std::string::npos) ++publishedArrivals;
        if (url.find("vanished") != std::string::npos) ++vanishedArrivals;
    });
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    fixture.scheduler.runDue();
    const auto settled = [&] {
        for (const auto& row : queue->list())
            if (row.jobId == "published") return row.state == State::done;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!settled() || vanishedArrivals == 0) && std::chrono::steady_clock::now() < deadline) {
        fixture.scheduler.runDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto rows = queue->list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, State::done);
    EXPECT_EQ(rows[0].path, (fixture.output() / "Published.bin").string());
    EXPECT_EQ(rows[0].fileBytes, 4096);
    EXPECT_EQ(rows[1].state, State::running);
    EXPECT_EQ(publishedArrivals, 0);
    EXPECT_GT(vanishedArrivals, 0);
    EXPECT_EQ(fixture.savedRows()[0].state, State::done);
}

// A finished download whose record outlived its end (the process ended
// before the verdict of its file check was saved) gets the check at the
// next start, as its run would have given it, and the record goes once the
// verdict is on storage; a finished row that has its verdict only loses
// its record.
TEST(JobQueueRestoreTest, AFinishedDownloadWhoseEndWasCutShortIsCheckedAtTheNextStart) {
    QueueFixture fixture;
    fixture.probeURL = fs::path("/usr/bin/ffprobe");
    const fs::path unchecked = fixture.output() / "Unchecked.mp4";
    const fs::path checked = fixture.output() / "Checked.mp4";
    ASSERT_TRUE(testkit::makeTestMedia(unchecked));
    ASSERT_TRUE(testkit::makeTestMedia(checked));
    std::vector<JobSummary> rows;
    for (const auto& [jobId, file] : {std::pair{"unchecked", unchecked}, std::pair{"checked", checked}}) {
        CaptureJob capture = sampleQueueCapture(jobId);
        capture.kind = MediaKind::hls;
        JobSummary row = JobSummary::make(jobId, jobId, State::done, capture);
        row.path = file.string();
        row.admittedFolder = fixture.output().string();
        if (file == checked) row.verified = true;
        rows.push_back(row);
        const PublicationRecords records(PublicationRecords::besideJobsFile(fixture.jobsFile()));
        PublicationRecords::Witness witness(records, jobId);
        witness.aboutToPublish({fixture.output(), {{file, file.filename().string(), 1, 2, 3}}, {}});
    }
    fixture.writeRows(rows);
    const fs::path records = PublicationRecords::besideJobsFile(fixture.jobsFile());

    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_TRUE(testkit::queueEventually([&] { return testkit::queueRowOf(*queue, "unchecked").verified == true; }));
    EXPECT_TRUE(testkit::queueEventually([&] { return fs::is_empty(records); }));
    EXPECT_EQ(fixture.savedRows().at(0).verified, true);
    EXPECT_GT(fixture.savedRows().at(0).durationSeconds.value_or(0), 1.0);
    EXPECT_EQ(testkit::queueRowOf(*queue, "checked").verified, true);
}

// A start gives every row a fresh revision, so every row is a new object:
// the first change after it still writes only what it changed to the
// journal, not the whole library again, whatever kind of change it is.
TEST(JobQueueRestoreTest, TheFirstChangeAfterAStartWritesOnlyThatChange) {
    constexpr int count = 400;
    std::vector<JobSummary> library;
    for (int i = 0; i < count; ++i) library.push_back(sampleQueueRow("row-" + std::to_string(i), State::done));
    const std::size_t oneRow = encodeStoredRow(library.front()).size();

    struct Case {
        const char* name;
        std::function<void(JobQueue&)> change;
    };
    const std::vector<Case> cases = {
        {"one row changed in place", [](JobQueue& q) { EXPECT_EQ(q.setJobSpeed("row-7", SpeedPreset::low), std::nullopt); }},
        {"one row removed", [](JobQueue& q) { q.removeLibraryJob("row-7"); }},
        {"one row added", [](JobQueue& q) {
             EXPECT_EQ(q.enqueueDownload(sampleQueueCapture("added")), std::nullopt);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        fixture.writeRows(library);
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        const fs::path journal = journalFilePath(fixture.jobsFile());
        const auto journalBytes = [&] { return fs::exists(journal) ? fs::file_size(journal) : std::uintmax_t{0}; };
        const std::uintmax_t before = journalBytes();
        c.change(*queue);
        EXPECT_GT(journalBytes(), before);
        EXPECT_LT(journalBytes() - before, 3 * oneRow + 200);
        // And the files read back as the queue stands.
        const auto saved = fixture.savedRows();
        const auto listed = queue->list();
        ASSERT_EQ(saved.size(), listed.size());
        for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(saved[i].jobId, listed[i].jobId);
    }
}

}  // namespace
}  // namespace tavro
