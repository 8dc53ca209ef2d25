// Which rows a new capture duplicates: the same output in the same place
// (folder, file name, collision policy, queue, category, output choices),
// then the same media; active, retryable and saved rows each by their own
// rule. Driven through the queue over rows restored from a job file.

#include "core/queue/duplicate_matching.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/queue/job_queue.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using testkit::sampleQueueCapture;
using testkit::sampleQueueRow;
using State = JobSummary::State;
using Collision = DownloadDestination::Collision;

// The first id is defined in the workspace below; the second is listed there only as removed.
const std::string kQueue = "6F1C2B4A-0000-4000-8000-000000000001";
const std::string kRemovedQueue = "6F1C2B4A-0000-4000-8000-000000000002";

// Without arguments beyond an empty folder this is a destination that names nothing and keeps both
// files, which the cases below expect to equal having no destination at all.
DownloadDestination in(const std::optional<fs::path>& folder, std::optional<std::string> name = std::nullopt,
                       Collision collision = Collision::keepBoth) {
    return {folder ? std::optional<std::string>(folder->string()) : std::nullopt, std::move(name), collision};
}

// Each case starts from a fresh row and capture that agree on their output, changes one or both,
// and asks outputMatches directly. The row is passed in by hand and is not one of the queue's own.
TEST(DuplicateMatchingTest, OutputMatchesComparesPlaceNameCollisionQueueAndOutput) {
    QueueFixture fixture;
    DownloadWorkspaceDefinitions definitions;
    definitions.queues.push_back({kQueue, "Evening", false});
    definitions.removedQueueIds = std::set<std::string>{kRemovedQueue};
    // Written before the queue is made and loaded, so that the queue knows which of the two ids
    // still exists when it compares them.
    fixture.writeWorkspace(definitions);
    const fs::path real = fixture.output() / "Real";
    fs::create_directory(real);
    // Two paths to one folder: a match between them shows that folders are compared after links
    // are resolved, not as text.
    fs::create_directory_symlink(real, fixture.output() / "Link");
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    struct Case {
        std::string name;
        std::function<void(JobSummary&)> row;
        std::function<void(CaptureJob&)> capture;
        bool matches;
    };
    // A row holds a destination itself and another inside its capture. Both are set, so a case
    // never depends on which of the two is read.
    const auto withDestination = [](DownloadDestination d) {
        return [d](JobSummary& r) {
            r.destination = d;
            r.capture->destination = d;
        };
    };
    const auto asking = [](DownloadDestination d) { return [d](CaptureJob& c) { c.destination = d; }; };
    // Generic, because it stands in for the row change as well as for the capture change.
    const auto nothing = [](auto&) {};
    // Several cases come in pairs that differ in one point. A row whose policy is fail does not
    // match a capture without a destination, while one that keeps both does; a removed queue id
    // matches no queue, while a defined one does not.
    const std::vector<Case> cases = {
        {"the same capture", nothing, nothing, true},
        {"a file name against none", nothing, asking(in(std::nullopt, "clip")), false},
        {"none against a file name", withDestination(in(std::nullopt, "clip")), nothing, false},
        {"the same file name", withDestination(in(std::nullopt, "clip")), asking(in(std::nullopt, "clip")), true},
        {"no destination against fail", withDestination(in(std::nullopt, std::nullopt, Collision::fail)), nothing,
         false},
        {"no destination against keep both", withDestination(in(std::nullopt)), nothing, true},
        {"another folder", nothing, asking(in(fixture.output() / "Real")), false},
        {"a row admitted through a link, asked by its target",
         [&](JobSummary& r) { r.admittedFolder = (fixture.output() / "Link").string(); },
         asking(in(fixture.output() / "Real")), true},
        // Both folders are resolved the one way effective folders are.
        {"a row admitted through a link, asked by the link",
         [&](JobSummary& r) { r.admittedFolder = (fixture.output() / "Link").string(); },
         asking(in(fixture.output() / "Link")), true},
        {"a removed queue counts as none", nothing, [](CaptureJob& c) { c.queueId = kRemovedQueue; }, true},
        {"a queue against none", nothing, [](CaptureJob& c) { c.queueId = kQueue; }, false},
        {"the same queue",
         [](JobSummary& r) {
             // As with destinations, the id is set on the row and in its capture, so both places
             // agree with the new capture.
             r.queueId = kQueue;
             r.capture->queueId = kQueue;
         },
         [](CaptureJob& c) { c.queueId = kQueue; }, true},
        {"subtitles asked for", nothing,
         [](CaptureJob& c) { c.output = MediaOutput{std::nullopt, "en", MediaOutput::Subtitle::srt, false}; }, false},
        {"a row without its capture and a default output", [](JobSummary& r) { r.capture.reset(); },
         [](CaptureJob& c) { c.output = MediaOutput{}; }, true},
        {"a row without its capture and an audio export", [](JobSummary& r) { r.capture.reset(); },
         [](CaptureJob& c) { c.output = MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false}; },
         false},
        {"another selection", nothing,
         [](CaptureJob& c) { c.selection = Selection{Selection::Mode::height, 720, std::nullopt}; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row and the capture are built from different ids, which stand for different media,
        // yet the unchanged pair must match. outputMatches therefore judges only where and how the
        // output is saved; the same media is a separate question, asked by ipcMediaMatches.
        JobSummary row = sampleQueueRow("row", State::error);
        c.row(row);
        CaptureJob capture = sampleQueueCapture("new");
        c.capture(capture);
        EXPECT_EQ(queue->outputMatches(capture, row), c.matches);
    }
}

// Each case restores a small queue from a job file and asks both lookups about the same capture,
// so a row that lands in the wrong group fails one of the two expectations.
TEST(DuplicateMatchingTest, ActiveRetryableAndSavedRowsEachFollowTheirRule) {
    // One row per state, each for its own media; a capture for the media of
    // row "x" finds that row, or nothing, by each rule.
    struct Case {
        std::string name;
        std::function<void(JobSummary&)> row;
        bool active;
        bool retryable;
    };
    // No case expects both answers. An unfinished row is active, a failed or deficient one is
    // retryable, and a properly finished one is neither, so its media may be captured anew.
    const std::vector<Case> cases = {
        {"queued", [](JobSummary& r) { r.state = State::queued; }, true, false},
        {"running", [](JobSummary& r) { r.state = State::running; }, true, false},
        {"paused", [](JobSummary& r) { r.state = State::paused; }, true, false},
        {"waiting", [](JobSummary& r) { r.state = State::waiting; }, true, false},
        {"scheduled",
         [](JobSummary& r) {
             // A scheduled row gets its start time and schedule id along with its state, and
             // counts as active although it has not begun.
             r.state = State::scheduled;
             r.scheduledStartAt = 4'000'000'000;
             r.scheduleId = "6F1C2B4A-0000-4000-8000-0000000000AA";
         },
         true, false},
        {"failed", [](JobSummary& r) { r.state = State::error; }, false, true},
        {"done and verified",
         [](JobSummary& r) {
             r.state = State::done;
             r.verified = true;
         },
         false, false},
        {"done with a bad file",
         [](JobSummary& r) {
             r.state = State::done;
             r.verified = false;
         },
         false, true},
        {"done without subtitles, verified",
         [](JobSummary& r) {
             // The file itself passed its check; the message about missing subtitles alone makes
             // the row retryable. The next case shows that an ordinary message does not.
             r.state = State::done;
             r.verified = true;
             r.message = "Subtitles unavailable for en.";
         },
         false, true},
        {"done with another message",
         [](JobSummary& r) {
             r.state = State::done;
             r.message = "Saved.";
         },
         false, false},
        {"saved with a bad file",
         [](JobSummary& r) {
             // The state is decisive: a bad file makes a finished row retryable, but a waiting row
             // stays active and is not offered for retry.
             r.state = State::waiting;
             r.verified = false;
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        JobSummary row = sampleQueueRow("x", State::queued);
        c.row(row);
        // The other row comes first and has failed, so it would be retryable for its own media. A
        // lookup that skipped the media comparison would return it instead of x.
        fixture.writeRows({sampleQueueRow("other", State::error), row});
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        const CaptureJob capture = sampleQueueCapture("x");
        const auto active = queue->activeDownload(capture);
        const auto retryable = queue->retryableDownload(capture);
        EXPECT_EQ(active.has_value(), c.active);
        EXPECT_EQ(retryable.has_value(), c.retryable);
        // When nothing was found the expression falls back to the expected id, so this checks only
        // the identity of a row that exists; whether one should exist is settled above.
        EXPECT_EQ(active ? active->jobId : "x", "x");
        EXPECT_EQ(retryable ? retryable->jobId : "x", "x");
        // Another video on the same site is no duplicate of it.
        EXPECT_FALSE(queue->activeDownload(sampleQueueCapture("y")));
        EXPECT_FALSE(queue->retryableDownload(sampleQueueCapture("y")));
    }
}

TEST(DuplicateMatchingTest, TheFirstMatchingRowInQueueOrderWins) {
    QueueFixture fixture;
    auto first = sampleQueueRow("first", State::error);
    auto second = sampleQueueRow("second", State::error);
    // Gives the second row the media of the first, so both qualify for the same capture and only
    // their order can decide.
    second.capture = first.capture;
    // The copied capture brought the first row's id along; it is put back so that the capture
    // still belongs to its own row.
    second.capture->jobId = "second";
    second.sourceURL = first.sourceURL;
    second.pageURL = first.pageURL;
    fixture.writeRows({first, second});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    EXPECT_EQ(queue->retryableDownload(sampleQueueCapture("first"))->jobId, "first");
}

// The row is built here and handed to ipcMediaMatches; it never enters the queue, which is why
// activeDownload finds nothing.
TEST(DuplicateMatchingTest, PlainFilesMatchByTheirExactLinkWhileItStillWorks) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    CaptureJob file = sampleQueueCapture("file");
    file.kind = MediaKind::file;
    file.source.url = "https://files.example/setup.zip";
    JobSummary row = JobSummary::make("saved", "setup", State::waiting, file, JobCategory::file);
    // The link stands both in the row and in its capture, so the row agrees with the file
    // whichever is compared.
    row.sourceURL = file.source.url;

    EXPECT_FALSE(queue->activeDownload(file));  // no row yet
    // An empty row has neither a capture nor a link, and must count as no match rather than match
    // by default.
    EXPECT_FALSE(queue->ipcMediaMatches(file, JobSummary{}));
    EXPECT_TRUE(queue->ipcMediaMatches(file, row));
    CaptureJob elsewhere = file;
    // For a plain file the query is part of its identity, so the same path with another query is
    // another file.
    elsewhere.source.url = "https://files.example/setup.zip?mirror=2";
    EXPECT_FALSE(queue->ipcMediaMatches(elsewhere, row));
    // A saved link that lost its login no longer serves the same file.
    row.capture->source.credentialRefreshRequired = true;
    EXPECT_FALSE(queue->ipcMediaMatches(file, row));
}

}  // namespace
}  // namespace tavro
