// Media files put into a folder by hand become library rows: which entries
// of a folder count (the scan), what an imported row holds after the real
// ffprobe looked at it, and the limits and failures of a folder recheck.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "core/media/output_checks.h"
#include "core/model/engine_error.h"
#include "core/queue/job_queue.h"
#include "core/queue/orphan_import.h"
#include "core/util/text.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using testkit::TempFolder;
using State = JobSummary::State;
using namespace std::chrono_literals;

// Tests that probe real media need ffprobe installed at exactly this path; the others leave the
// fixture's probe unset.
const fs::path ffprobe = "/usr/bin/ffprobe";

// Writing replaces earlier content and moves the file's modification time to the real clock, so a
// test that cares about age must date the file afterwards. The repeated fill character is not
// media that ffprobe could read.
void writeBytes(const fs::path& path, std::size_t size, char fill = 'x') {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, fill);
}

// Dates a file (not following a link) `offset` from `now`.
void dateFile(const fs::path& path, std::chrono::system_clock::time_point now, std::chrono::seconds offset) {
    const auto at = std::chrono::duration_cast<std::chrono::seconds>((now + offset).time_since_epoch()).count();
    const timespec times[2] = {{at, 0}, {at, 0}};
    // A failed assertion here returns from this helper only; the calling test is marked as failed
    // but runs on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Folder entries come in no fixed order, so the names are sorted before they are compared. The
// order is by byte, which puts "B.MP4" before "a.mp4".
std::vector<std::string> names(const std::vector<OrphanCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& candidate : candidates) out.push_back(candidate.file.filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The path goes in without percent-encoding, so this suits only folders whose names need none. The
// closing slash marks the address as a folder.
Url folderURL(const fs::path& folder) { return *Url::parse("file://" + folder.string() + "/"); }

// GoogleTest builds a new object of this class for each test, so rows, folders and clock settings
// do not carry over from one test to the next.
class OrphanImportTest : public ::testing::Test {
protected:
    // File ages are measured against the queue's own clock, so test files must be dated from it
    // and not from the system's.
    std::chrono::system_clock::time_point now() const { return fixture.wallClock->now(); }

    // A media file dated an hour before the queue's clock.
    void settled(const fs::path& path, std::size_t bytes = 20'000) {
        writeBytes(path, bytes);
        dateFile(path, now(), -3600s);
    }

    // Paths are compared as plain text, so the file must be spelled as the queue stored it. A
    // missing row is recorded as a failure and an empty row returned, which lets the remaining
    // checks run.
    JobSummary rowFor(JobQueue& queue, const fs::path& file) {
        for (const auto& row : queue.list())
            if (row.path == file.string()) return row;
        ADD_FAILURE() << "no row for " << file;
        return {};
    }

    QueueFixture fixture;
};

// The folder holds one entry for each reason to be passed over, next to a few that count, so the
// expected list shows every rule of the scan at once.
TEST_F(OrphanImportTest, TheScanTakesOnlySettledMediaFilesNoRowNames) {
    const fs::path folder = fixture.output();
    // Case does not matter for the extension, as "B.MP4" shows. The last three have media
    // extensions but an inner "f137", "temp" or "part", and are left out for it.
    for (const std::string name : {"a.mp4", "B.MP4", "c.webm", "known.mkv", "notes.txt", ".hidden.mp4",
                                   "d.f137.mp4", "e.temp.mp4", "f.part.m4a"})
        settled(folder / name);
    // A scan stays in the folder itself: the file inside "sub", the link to "a.mp4" and the folder
    // named like a movie must all be missing from the result.
    fs::create_directories(folder / "sub");
    settled(folder / "sub" / "inner.mp4");
    fs::create_symlink(folder / "a.mp4", folder / "link.mp4");
    fs::create_directories(folder / "folder.mov");
    // These four times bracket the limits. A file 10 seconds old is too fresh and one 16 seconds
    // old is settled; 30 seconds ahead of the clock still counts as fresh, while 61 seconds ahead
    // is taken.
    for (const auto& [name, offset] : std::vector<std::pair<std::string, std::chrono::seconds>>{
             {"ten-seconds-old.mp4", -10s}, {"sixteen-seconds-old.mp4", -16s},
             {"thirty-ahead.mp4", 30s}, {"sixty-one-ahead.mp4", 61s}}) {
        writeBytes(folder / name, 20'000);
        dateFile(folder / name, now(), offset);
    }
    // Rows must be written before the queue loads them, or "known.mkv" would count as an orphan.
    JobSummary known = testkit::sampleQueueRow("known", State::done);
    known.path = (folder / "known.mkv").string();
    fixture.writeRows({known});
    auto queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());

    EXPECT_EQ(names(queue->orphanCandidates(folder, 100)),
              (std::vector<std::string>{"B.MP4", "a.mp4", "c.webm", "sixteen-seconds-old.mp4", "sixty-one-ahead.mp4"}));
    EXPECT_EQ(queue->orphanCandidates(folder, 2).size(), 2u);

    // A scan reads a bounded number of entries, whatever they are.
    for (int i = 0; i < 50; ++i) settled(folder / ("many-" + std::to_string(i) + ".txt"), 1);
    // Only an upper bound can be checked, because which ten entries are read depends on the order
    // the folder gives them in.
    EXPECT_LE(scanOrphans(folder, {}, 1000, now(), 10).size(), 10u);
    // With no known paths passed in, "known.mkv" joins the five names found above, which makes
    // six; the 50 text files add nothing.
    EXPECT_EQ(scanOrphans(folder, {}, 1000, now()).size(), 6u);

    try {
        queue->orphanCandidates(folder / "missing", 10);
        FAIL() << "a missing folder was listed";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), "http");
        EXPECT_EQ(error.message(), OrphanImportMessages::folderUnreadable);
    }
}

// One row names its file through the link and the other through the real folder. Both scans must
// come back empty, so paths have to match by the place they lead to, not by their spelling.
TEST_F(OrphanImportTest, AFileReachedThroughALinkedFolderIsKnownUnderEitherPath) {
    const fs::path real = fixture.output();
    const fs::path linked = fixture.support() / "linked-downloads";
    fs::create_directory_symlink(real, linked);
    settled(real / "one.mp4");
    settled(real / "two.mp4");
    JobSummary one = testkit::sampleQueueRow("one", State::done);
    one.path = (linked / "one.mp4").string();
    JobSummary two = testkit::sampleQueueRow("two", State::done);
    two.path = (real / "two.mp4").string();
    fixture.writeRows({one, two});
    auto queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());
    EXPECT_TRUE(queue->orphanCandidates(real, 100).empty());
    EXPECT_TRUE(queue->orphanCandidates(linked, 100).empty());
}

// All three files become rows, the bad ones included: a file that fails its check is listed as an
// error with the reason, not ignored.
TEST_F(OrphanImportTest, MediaPlacedByHandIsImportedWithItsVerdict) {
    fixture.probeURL = ffprobe;
    const fs::path folder = fixture.output();
    // The new file carries the present time and would be too fresh for the scan, so it is dated
    // back an hour on the next line.
    ASSERT_TRUE(testkit::makeTestMedia(folder / "Holiday.mp4", 3.0));
    dateFile(folder / "Holiday.mp4", now(), -3600s);
    // The two bad files fail at different checks: 30,000 bytes pass the size check and fail in
    // ffprobe, while 100 bytes are refused for their size.
    settled(folder / "broken.mkv", 30'000);
    settled(folder / "tiny.webm", 100);
    fixture.writeRows({});
    auto queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());
    const int changesBefore = *fixture.changes;

    const FileRecheckSummary summary = queue->recheckFiles();
    // One file is verified, two fail and three are imported, so failed files count among the
    // imported as well.
    EXPECT_EQ(summary, (FileRecheckSummary{1, 0, 0, 2, 0, 3}));

    const JobSummary holiday = rowFor(*queue, folder / "Holiday.mp4");
    EXPECT_TRUE(holiday.jobId.starts_with("file:"));
    EXPECT_EQ(holiday.jobId.size(), 5u + 36u);
    EXPECT_EQ(holiday.jobId, text::lowercased(holiday.jobId));
    EXPECT_EQ(holiday.title, "Holiday");
    EXPECT_EQ(holiday.state, State::done);
    EXPECT_EQ(holiday.verified, true);
    EXPECT_FALSE(holiday.message);
    ASSERT_TRUE(holiday.durationSeconds);
    // Encoded media rarely lasts exactly as long as was asked for, hence the tolerance.
    EXPECT_NEAR(*holiday.durationSeconds, 3.0, 0.2);
    EXPECT_EQ(holiday.fileBytes, static_cast<std::int64_t>(fs::file_size(folder / "Holiday.mp4")));
    EXPECT_EQ(holiday.category, JobCategory::video);
    EXPECT_FALSE(holiday.capture);
    EXPECT_FALSE(holiday.sourceURL);

    const JobSummary broken = rowFor(*queue, folder / "broken.mkv");
    EXPECT_EQ(broken.state, State::error);
    EXPECT_EQ(broken.verified, false);
    EXPECT_EQ(broken.message, "unreadable media");
    EXPECT_EQ(rowFor(*queue, folder / "tiny.webm").message, "file too small (100 bytes)");

    // Saved before they show, and announced.
    EXPECT_EQ(fixture.savedRows().size(), 3u);
    EXPECT_GT(*fixture.changes, changesBefore);

    // Imported rows are library rows: the next recheck checks the finished
    // one (failed rows are not rechecked) and imports nothing again.
    const FileRecheckSummary again = queue->recheckFiles();
    EXPECT_EQ(again, (FileRecheckSummary{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(queue->list().size(), 3u);
}

// The fixture has no probe here. The file is still imported as done, but counts in the third
// field, not as verified or failed, and its message says that the tool was unavailable.
TEST_F(OrphanImportTest, WithoutAProbeImportedMediaStaysUnverified) {
    TempFolder picked("tavro-picked");
    settled(picked / "clip.mov");
    auto queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());
    const FileRecheckSummary summary = queue->recheckFolder(folderURL(picked.path()));
    EXPECT_EQ(summary, (FileRecheckSummary{0, 0, 1, 0, 0, 1}));
    const JobSummary row = rowFor(*queue, picked / "clip.mov");
    EXPECT_EQ(row.state, State::done);
    EXPECT_FALSE(row.verified);
    EXPECT_FALSE(row.durationSeconds);
    EXPECT_EQ(row.message, std::string(Completeness::toolUnavailableReason));
}

TEST_F(OrphanImportTest, AFolderRecheckRefusesBadFoldersAndStopsAtTheLibrarySize) {
    auto queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());
    // An accepted address gives an empty result, so the assertions on it fail if the queue takes a
    // folder it should refuse.
    const auto refusal = [&](const Url& url) -> std::optional<EngineError> {
        try {
            queue->recheckFolder(url);
        } catch (const EngineError& error) {
            return error;
        }
        return std::nullopt;
    };
    auto web = refusal(*Url::parse("https://example.com/folder/"));
    ASSERT_TRUE(web);
    EXPECT_EQ(web->code(), "badManifest");
    EXPECT_EQ(web->message(), OrphanImportMessages::notAFolderURL);
    // The path is refused for its ".." step with the same code as a web address, whereas a
    // well-formed address of a missing folder gets as far as the reading and fails there.
    auto parent = refusal(*Url::parse("file:///tmp/../etc/"));
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->code(), "badManifest");
    auto missing = refusal(folderURL(fixture.support() / "no-such-folder"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), OrphanImportMessages::folderUnreadable);

    // 500 rows leave room for 12 imports.
    std::vector<JobSummary> rows;
    // Failed rows take up room in the library just as finished ones do.
    for (int i = 0; i < 500; ++i) rows.push_back(testkit::sampleQueueRow("row-" + std::to_string(i), State::error));
    fixture.writeRows(rows);
    TempFolder picked("tavro-picked");
    for (int i = 0; i < 20; ++i) settled(picked / ("clip-" + std::to_string(i) + ".mp4"));
    auto full = fixture.make();
    ASSERT_FALSE(full->loadPersisted());
    EXPECT_EQ(full->recheckFolder(folderURL(picked.path())).imported, 12);
    EXPECT_EQ(full->list().size(), 512u);
    try {
        // Eight of the 20 files are still waiting. With no room left the call throws, so the
        // caller can tell a full library from a folder with nothing new.
        full->recheckFolder(folderURL(picked.path()));
        FAIL() << "a full library took more files";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.message(), OrphanImportMessages::libraryFull);
    }
}

// The two entry points treat a failed save differently: a folder recheck throws, while the full
// recheck returns its counts without the import. In both cases no row may stay in the list.
TEST_F(OrphanImportTest, AnImportThatCannotBeSavedLeavesTheLibraryAsItWas) {
    settled(fixture.output() / "clip.mp4");
    fixture.writeRows({});
    auto queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());
    fixture.fileSystem->failSaves = true;
    try {
        queue->recheckFolder(folderURL(fixture.output()));
        FAIL() << "the failed save was not reported";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), "http");
        EXPECT_EQ(error.message(), OrphanImportMessages::notSaved);
    }
    EXPECT_TRUE(queue->list().empty());
    // The full recheck keeps the counts of its first half.
    EXPECT_EQ(queue->recheckFiles(), FileRecheckSummary{});
    EXPECT_TRUE(queue->list().empty());
    fixture.fileSystem->failSaves = false;
    // The file is still a candidate, so the failed attempts left no trace that would make it count
    // as known.
    EXPECT_EQ(queue->recheckFiles().imported, 1);
}

TEST_F(OrphanImportTest, CandidatesThatChangedOrWhoseLibraryChangedAreSkipped) {
    settled(fixture.output() / "stays.mp4");
    settled(fixture.output() / "changes.mp4");
    fixture.writeRows({testkit::sampleQueueRow("done", State::done)});
    auto queue = fixture.make();
    ASSERT_FALSE(queue->loadPersisted());

    // The generation is read before the scan, so a library change during or after the scan makes
    // it out of date by the time of the import.
    std::string generation = queue->libraryGeneration();
    auto candidates = queue->orphanCandidates(fixture.output(), 100);
    ASSERT_EQ(candidates.size(), 2u);
    // Clearing the finished row changes the generation. Both candidates are then stale although
    // neither file was touched.
    queue->clearFinished();
    EXPECT_EQ(queue->importOrphansChecked(candidates, generation), (FileRecheckSummary{0, 0, 0, 0, 2, 0}));
    EXPECT_TRUE(queue->list().empty());

    generation = queue->libraryGeneration();
    // The old candidates are used again with a current generation, so only the check of each file
    // can reject one. This file grows from 20,000 to 25,000 bytes and is skipped, while the other
    // is imported.
    writeBytes(fixture.output() / "changes.mp4", 25'000);
    const FileRecheckSummary summary = queue->importOrphansChecked(candidates, generation);
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.stale, 1);
    ASSERT_EQ(queue->list().size(), 1u);
    EXPECT_EQ(queue->list()[0].path, (fixture.output() / "stays.mp4").string());
}

}  // namespace
}  // namespace tavro
