#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/model/media_archive.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_files.h"
#include "core/queue/queue_messages.h"
#include "tests/support/file_contents.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using testkit::sampleQueueCapture;
using testkit::sampleQueueRow;
using State = JobSummary::State;

std::size_t countEvents(const RecordingLogSink& log, const std::string& event) {
    std::size_t count = 0;
    for (const auto& e : log.events()) count += e.event == event ? 1 : 0;
    return count;
}

// A finished earlier download of `capture` recorded in the archive, its file
// in `folder`.
fs::path recordEarlierDownload(const QueueFixture& fixture, const CaptureJob& capture, const fs::path& folder) {
    const fs::path file = folder / (capture.jobId + "-earlier.mp4");
    testkit::writeFile(file, "earlier media bytes");
    MediaArchive::besideJobsFile(fixture.jobsFile()).record(capture, file);
    return file;
}

struct Refusal {
    std::string name;
    // Prepares the queue and changes the capture to provoke the refusal.
    std::function<void(QueueFixture&, JobQueue&, CaptureJob&)> arrange;
    std::string code;
    std::string message;
};

TEST(JobQueueAdmissionTest, EveryRefusalAnswersItsSentenceAndChangesNothing) {
    const std::vector<Refusal> cases = {
        {"an output a plain file cannot have",
         [](QueueFixture&, JobQueue&, CaptureJob& capture) {
             capture.kind = MediaKind::file;
             capture.output = MediaOutput{MediaOutput::Audio::mp3, std::nullopt, std::nullopt, false};
         },
         "unsupported", ""},
        {"an id a row already has, after trimming",
         [](QueueFixture&, JobQueue& queue, CaptureJob& capture) {
             ASSERT_EQ(queue.enqueueResolvedDownload(sampleQueueCapture("taken")), std::nullopt);
             capture.jobId = "  taken ";
             capture.source.url = "https://cdn.example/other.mp4";
         },
         "badManifest", "A job with this identifier already exists."},
        {"a destination folder that cannot be made",
         [](QueueFixture& fixture, JobQueue&, CaptureJob& capture) {
             testkit::writeFile(fixture.output() / "taken", "a file where the folder should be");
             capture.destination = DownloadDestination{(fixture.output() / "taken" / "sub").string(), std::nullopt,
                                                       DownloadDestination::Collision::keepBoth};
         },
         "http", ""},
        {"an earlier download whose file was deleted",
         [](QueueFixture& fixture, JobQueue&, CaptureJob& capture) {
             fs::remove(recordEarlierDownload(fixture, capture, fixture.output()));
         },
         "previouslyDownloaded",
         "Previously downloaded. The original file is missing. Choose Download again in Review to fetch another "
         "copy."},
        {"the same media saved for later",
         [](QueueFixture&, JobQueue& queue, CaptureJob& capture) {
             CaptureJob saved = capture;
             saved.jobId = "saved";
             ASSERT_EQ(queue.enqueueWaiting(saved), std::nullopt);
         },
         "waitingToStart", "Saved for later; choose Start in Downloading."},
        {"the same media scheduled",
         [](QueueFixture& fixture, JobQueue& queue, CaptureJob& capture) {
             CaptureJob saved = capture;
             saved.jobId = "scheduled";
             ASSERT_EQ(queue.enqueueWaiting(saved), std::nullopt);
             const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                  fixture.wallClock->now().time_since_epoch())
                                  .count();
             ASSERT_EQ(queue.scheduleWaiting("scheduled", now + 3600, std::nullopt), std::nullopt);
         },
         "waitingToStart", "Saved for later; choose Start in Downloading."},
        {"a default folder with a hidden folder in its path",
         [](QueueFixture& fixture, JobQueue& queue, CaptureJob&) {
             fs::create_directories(fixture.output() / ".videos");
             queue.setOutputDirectory(fixture.output() / ".videos");
         },
         "http", "Choose a folder without hidden folders in its path."},
        {"a destination folder with a hidden folder in its path",
         [](QueueFixture& fixture, JobQueue&, CaptureJob& capture) {
             fs::create_directories(fixture.output() / ".config" / "autostart");
             capture.destination = DownloadDestination{(fixture.output() / ".config" / "autostart").string(),
                                                       std::nullopt, DownloadDestination::Collision::keepBoth};
         },
         "badManifest", "Choose a folder without hidden folders in its path."},
        {"a job file that cannot be written",
         [](QueueFixture& fixture, JobQueue&, CaptureJob&) { fixture.fileSystem->failSaves = true; },
         "http", "Could not save the download library. Check its folder and try again."},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        QueueFixture fixture;
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        CaptureJob capture = sampleQueueCapture("new");
        refusal.arrange(fixture, *queue, capture);
        const auto rows = queue->list(true);
        const auto saved = fixture.savedRows();
        const auto revision = queue->downloadControlRevision();
        const auto enqueues = countEvents(*fixture.log, "job.enqueue");

        const auto error = queue->enqueueResolvedDownload(capture);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), refusal.code);
        if (!refusal.message.empty()) {
            EXPECT_EQ(error->message(), refusal.message);
        }
        EXPECT_FALSE(error->message().empty());
        EXPECT_EQ(queue->list(true), rows);
        fixture.fileSystem->failSaves = false;
        EXPECT_EQ(fixture.savedRows(), saved);
        EXPECT_EQ(queue->downloadControlRevision(), revision);
        EXPECT_EQ(countEvents(*fixture.log, "job.enqueue"), enqueues);
    }
}

TEST(JobQueueAdmissionTest, AnAdmittedRowIsSavedBeforeItShowsAndALogSaysWhatCame) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    fixture.scheduler.runDue();
    auto preferences = DownloadPreferences{};
    preferences.fileConnections = 4;
    queue->setPreferences(preferences);
    fixture.scheduler.runDue();
    const int before = *fixture.changes;

    CaptureJob media = sampleQueueCapture(" media ");
    ASSERT_EQ(queue->enqueueResolvedDownload(media), std::nullopt);
    CaptureJob file = sampleQueueCapture("file");
    file.kind = MediaKind::file;
    file.source.url = "https://files.example/setup.zip";
    file.fileConnections = 1;
    ASSERT_EQ(queue->enqueueResolvedDownload(file), std::nullopt);

    const auto rows = queue->list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].jobId, "media");
    EXPECT_EQ(rows[0].state, State::queued);
    EXPECT_EQ(rows[0].title, "Clip  media ");
    EXPECT_EQ(rows[0].category, JobCategory::video);
    EXPECT_EQ(rows[0].speedPreset, SpeedPreset::useDefault);
    EXPECT_EQ(rows[0].capture->jobId, "media");
    EXPECT_EQ(rows[0].admittedFolder, fs::weakly_canonical(fixture.output()).string());
    EXPECT_FALSE(rows[0].message);
    EXPECT_EQ(rows[1].category, JobCategory::file);
    EXPECT_EQ(rows[1].capture->fileConnections, 4);
    EXPECT_EQ(fixture.savedRows(), queue->list());

    // Each admission is announced (the second within the progress interval,
    // so coalesced); a scheduling pass follows each.
    EXPECT_GT(*fixture.changes, before);
    EXPECT_GE(fixture.scheduler.pendingCount(), 2u);

    std::vector<LogEvent> enqueued;
    for (const auto& e : fixture.log->events())
        if (e.event == "job.enqueue" || e.event == "job.state") enqueued.push_back(e);
    ASSERT_EQ(enqueued.size(), 4u);
    EXPECT_EQ(enqueued[0].jobId, "media");
    EXPECT_EQ(enqueued[0].message, "enqueued");
    // The first link does not parse (it holds spaces): no host is named.
    EXPECT_EQ(enqueued[0].extra, (std::map<std::string, std::string>{{"kind", "progressive"}}));
    EXPECT_EQ(enqueued[1].event, "job.state");
    EXPECT_EQ(enqueued[1].code, "queued");
    EXPECT_EQ(enqueued[2].extra, (std::map<std::string, std::string>{{"kind", "file"}, {"host", "files.example"}}));
}

TEST(JobQueueAdmissionTest, AFolderMovedWhileItIsCheckedIsCheckedAgainAndTheRowGoesToTheNewOne) {
    QueueFixture fixture;
    const fs::path moved = fixture.output() / "moved";
    fs::create_directories(moved);
    // The preflight runs with the queue's lock released; the first one
    // moves the default folder meanwhile, as the settings could.
    std::shared_ptr<JobQueue> queue;
    std::vector<std::string> checked;
    std::mutex checkedMutex;
    fixture.engine = testkit::makeQueueTestEngine(
        fixture.support() / "scratch", fixture.http, DestinationStorageDetector([&](const std::string& folder) {
        bool first = false;
        {
            const std::lock_guard lock(checkedMutex);
            checked.push_back(folder);
            first = checked.size() == 1;
        }
        if (first) queue->setOutputDirectory(moved);
        return std::optional<DestinationVolumeProbeResult>(
            DestinationVolumeProbeResult{true, true, "/", true, std::nullopt, std::nullopt});
    }));
    queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    ASSERT_EQ(queue->enqueueResolvedDownload(sampleQueueCapture("new")), std::nullopt);
    const std::string movedFolder = fs::weakly_canonical(moved).string();
    ASSERT_GE(checked.size(), 2u);
    EXPECT_EQ(checked.front(), fs::weakly_canonical(fixture.output()).string());
    EXPECT_EQ(checked.back(), movedFolder);
    EXPECT_EQ(queue->list().at(0).admittedFolder, movedFolder);
}

TEST(JobQueueAdmissionTest, AnUnsafeJobIdIsReplacedSoTheJobHasOneScratchFolder) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    for (const std::string& unsafe : std::vector<std::string>{"../../etc", "a/b", "", ".", "x..y", std::string(65, 'a')}) {
        SCOPED_TRACE(unsafe);
        CaptureJob capture = sampleQueueCapture("unsafe");
        capture.jobId = unsafe;
        capture.source.url = "https://cdn.example/" + std::to_string(queue->list().size()) + ".mp4";
        ASSERT_EQ(queue->enqueueResolvedDownload(capture), std::nullopt);
        const JobSummary row = queue->list().back();
        EXPECT_NE(row.jobId, unsafe);
        EXPECT_EQ(row.jobId.size(), 36u);
        EXPECT_EQ(row.capture->jobId, row.jobId);
        EXPECT_EQ(fixture.engine.scratchFolder(row.jobId), fixture.engine.scratchFolder(row.jobId));
    }
}

TEST(JobQueueAdmissionTest, AVerifiedEarlierCopyInTheSameFolderIsAlreadySaved) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    fixture.scheduler.runDue();
    const CaptureJob capture = sampleQueueCapture("again");
    const fs::path earlier = recordEarlierDownload(fixture, capture, fixture.output());

    ASSERT_EQ(queue->enqueueResolvedDownload(capture), std::nullopt);
    const auto rows = queue->list();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, State::done);
    EXPECT_EQ(rows[0].message, "Already saved; verified all requested files.");
    EXPECT_EQ(rows[0].verified, true);
    EXPECT_EQ(rows[0].path, earlier.string());
    EXPECT_EQ(rows[0].admittedFolder, earlier.parent_path().string());
    EXPECT_EQ(fixture.savedRows().size(), 1u);
    // Nothing is queued, no pass is asked for and nothing is logged.
    EXPECT_EQ(fixture.scheduler.pendingCount(), 0u);
    EXPECT_EQ(countEvents(*fixture.log, "job.enqueue"), 0u);

    // Asked for again into another folder, or forced, it downloads.
    const fs::path other = fixture.output() / "Other";
    fs::create_directory(other);
    CaptureJob elsewhere = sampleQueueCapture("elsewhere");
    elsewhere.pageUrl = capture.pageUrl;
    elsewhere.source.url = capture.source.url;
    elsewhere.destination = DownloadDestination{other.string(), std::nullopt, DownloadDestination::Collision::keepBoth};
    ASSERT_EQ(queue->enqueueResolvedDownload(elsewhere), std::nullopt);
    EXPECT_EQ(queue->list().back().state, State::queued);
    CaptureJob forced = capture;
    forced.jobId = "forced";
    forced.forceDownload = true;
    ASSERT_EQ(queue->enqueueResolvedDownload(forced), std::nullopt);
    EXPECT_EQ(queue->list().back().state, State::queued);
}

TEST(JobQueueAdmissionTest, AQueueWithoutAJobFileAdmitsAndNeverReportsAnEarlierDownload) {
    QueueFixture fixture;
    const CaptureJob capture = sampleQueueCapture("memory");
    fs::remove(recordEarlierDownload(fixture, capture, fixture.output()));
    const auto queue = fixture.makeInMemory();
    EXPECT_FALSE(queue->previouslyDownloaded(capture));
    ASSERT_EQ(queue->enqueueResolvedDownload(capture), std::nullopt);
    EXPECT_EQ(queue->list().size(), 1u);
    EXPECT_FALSE(fs::exists(fixture.jobsFile()));
    // Saving for later needs the file.
    const auto error = queue->enqueueWaiting(sampleQueueCapture("later"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QueueMessages::librarySaveFailed);
}

TEST(JobQueueAdmissionTest, WorkspaceResolutionRefusesBeforeAdmission) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    struct Case {
        std::string name;
        std::function<void(CaptureJob&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a queue nobody defined", [](CaptureJob& c) { c.queueId = "no-such-queue"; }, ""},
        {"a folder that climbs",
         [&](CaptureJob& c) {
             c.destination = DownloadDestination{(fixture.output() / ".." / "elsewhere").string(), std::nullopt,
                                                 DownloadDestination::Collision::keepBoth};
         },
         ""},
        {"a file name starting with a dot",
         [](CaptureJob& c) {
             c.destination = DownloadDestination{std::nullopt, ".profile", DownloadDestination::Collision::keepBoth};
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureJob capture = sampleQueueCapture("resolve");
        c.change(capture);
        const auto error = queue->enqueueDownload(capture);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), "badManifest");
        if (!c.message.empty()) {
            EXPECT_EQ(error->message(), c.message);
        }
        EXPECT_TRUE(queue->list().empty());
    }
}

TEST(JobQueueAdmissionTest, FileSizesAreAskedOnlyForPlainFilesThatNeedNoLogin) {
    QueueFixture fixture;
    fixture.http->add("https://files.example/setup.zip", {200}, "", std::nullopt, std::nullopt,
                      {{"Content-Length", "4096"}});
    const auto queue = fixture.make();

    EXPECT_EQ(queue->pastedFileSize("https://files.example/setup.zip"), 4096);
    EXPECT_EQ(queue->pastedFileSize("https://video.example/watch?v=abc"), std::nullopt);
    EXPECT_EQ(queue->pastedFileSize("https://cdn.example/master.m3u8"), std::nullopt);
    EXPECT_EQ(queue->pastedFileSize("not a link"), std::nullopt);
    EXPECT_EQ(queue->pastedFileSize("https://files.example/missing.zip"), std::nullopt);

    CaptureJob file = sampleQueueCapture("file");
    file.kind = MediaKind::file;
    file.source.url = "https://files.example/setup.zip";
    EXPECT_EQ(queue->fileSizeForAdmission(file), 4096);
    file.expectedBytes = 7;
    EXPECT_EQ(queue->fileSizeForAdmission(file), 7);
    file.expectedBytes.reset();
    file.source.credentialRefreshRequired = true;
    fixture.http->resetRequests();
    EXPECT_EQ(queue->fileSizeForAdmission(file), std::nullopt);
    EXPECT_TRUE(fixture.http->requests().empty());
    EXPECT_EQ(queue->fileSizeForAdmission(sampleQueueCapture("media")), std::nullopt);
}

TEST(JobQueueAdmissionTest, ProbesPassTheEnginesAnswerThrough) {
    QueueFixture fixture;
    fixture.http->add("https://cdn.example/media.m3u8", {200},
                      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nsegment0.ts\n#EXT-X-ENDLIST\n");
    const auto queue = fixture.make();
    CaptureJob capture = sampleQueueCapture("probe");
    capture.kind = MediaKind::hls;
    capture.source.url = "https://cdn.example/media.m3u8";
    const auto formats = queue->probe(capture);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].id, "media");
    EXPECT_EQ(queue->probeMedia(capture).formats, formats);

    capture.source.url = "https://cdn.example/missing.m3u8";
    try {
        queue->probeMedia(capture);
        ADD_FAILURE() << "probed";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::http);
    }
    EXPECT_TRUE(queue->list().empty());
}

// --- Saving for later over the protocol

TEST(JobQueueAdmissionTest, DownloadLimitsClamp) {
    EXPECT_EQ(IPCDownloadLimits(0, 0), IPCDownloadLimits(1, 1));
    EXPECT_EQ(IPCDownloadLimits(10, 50), IPCDownloadLimits(10, 10));
    const IPCDownloadLimits usual;
    EXPECT_EQ(usual.maxTrackedJobs, 512);
    EXPECT_EQ(usual.maxUnfinishedJobs, 32);
}

const OutboundMessage::Error* errorOf(const std::vector<OutboundMessage>& replies) {
    return replies.empty() ? nullptr : std::get_if<OutboundMessage::Error>(&replies.front().value);
}

TEST(JobQueueAdmissionTest, SavingForLaterAnswersEachDispositionWithItsReplies) {
    struct Case {
        std::string name;
        std::function<void(JobQueue&)> arrange;
        std::function<CaptureJob()> request;
        IPCDownloadLimits limits;
        // Empty: accepted.
        std::string code;
        std::string message;
        std::size_t rowsAfter;
    };
    const auto same = [] {
        CaptureJob c = sampleQueueCapture("again");
        c.pageUrl = sampleQueueCapture("held").pageUrl;
        c.source.url = sampleQueueCapture("held").source.url;
        return c;
    };
    const std::vector<Case> cases = {
        {"new", [](JobQueue&) {}, [] { return sampleQueueCapture("fresh"); }, {}, "", "", 1},
        {"the held row's own request again",
         [](JobQueue& q) { ASSERT_EQ(q.enqueueWaiting(sampleQueueCapture("held")), std::nullopt); },
         [] { return sampleQueueCapture("held"); }, {}, "", "", 1},
        {"its id for other media",
         [](JobQueue& q) { ASSERT_EQ(q.enqueueWaiting(sampleQueueCapture("held")), std::nullopt); },
         [] {
             CaptureJob c = sampleQueueCapture("held");
             c.pageUrl = "https://video.example/watch?v=other";
             c.source.url = "https://cdn.example/other.mp4";
             return c;
         },
         {}, "duplicateJobId", "A download already uses this job identifier.", 1},
        {"the same media saved under another id",
         [](JobQueue& q) { ASSERT_EQ(q.enqueueWaiting(sampleQueueCapture("held")), std::nullopt); }, same, {},
         "alreadySaved", "This download is already saved for later. Choose Start in Downloading.", 1},
        {"the same media downloading",
         [](JobQueue& q) { ASSERT_EQ(q.enqueueResolvedDownload(sampleQueueCapture("held")), std::nullopt); }, same,
         {}, "alreadyActive", "This download is already active. Its current state was kept.", 1},
        {"unfinished rows at the limit",
         [](JobQueue& q) { ASSERT_EQ(q.enqueueWaiting(sampleQueueCapture("one")), std::nullopt); },
         [] { return sampleQueueCapture("two"); }, IPCDownloadLimits(512, 1), "queueFull",
         "Too many unfinished downloads. Finish, cancel, or clear jobs before adding another.", 1},
        {"a capture the protocol would refuse",
         [](JobQueue&) {},
         [] {
             CaptureJob c = sampleQueueCapture("bad");
             c.source.url = "ftp://files.example/x.mp4";
             return c;
         },
         {}, "badManifest", "Saved download details are invalid. Cancel this item and paste the link again.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        const auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        c.arrange(*queue);
        const auto rowsBefore = queue->list();
        const auto replies = queue->handleDownloadLater(c.request(), c.limits);
        const auto* error = errorOf(replies);
        if (c.code.empty()) {
            ASSERT_EQ(error, nullptr);
            ASSERT_EQ(replies.size(), 1u);
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code, c.code);
            EXPECT_EQ(error->message, c.message);
            // The error, then the rows as they were.
            ASSERT_EQ(replies.size(), 2u);
            const auto* listed = std::get_if<OutboundMessage::Jobs>(&replies[1].value);
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(listed->jobs, rowsBefore);
        }
        EXPECT_EQ(queue->list().size(), c.rowsAfter);
        EXPECT_EQ(fixture.savedRows().size(), c.rowsAfter);
    }

    // Finished rows count towards the tracked limit only.
    QueueFixture fixture;
    fixture.writeRows({sampleQueueRow("finished", State::done)});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    const auto replies = queue->handleDownloadLater(sampleQueueCapture("two"), IPCDownloadLimits(1, 1));
    ASSERT_NE(errorOf(replies), nullptr);
    EXPECT_EQ(errorOf(replies)->message,
              "The download library reached its safety limit. Clear completed or failed jobs before adding another.");
    EXPECT_EQ(queue->list().size(), 1u);
}

TEST(JobQueueAdmissionTest, SavingForLaterMakesTheJobIdSafeTheWayAdmissionDoes) {
    QueueFixture fixture;
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    CaptureJob trimmed = sampleQueueCapture("later");
    trimmed.jobId = " later ";
    ASSERT_EQ(errorOf(queue->handleDownloadLater(trimmed, {})), nullptr);
    CaptureJob unsafe = sampleQueueCapture("other");
    unsafe.jobId = "../other";
    ASSERT_EQ(errorOf(queue->handleDownloadLater(unsafe, {})), nullptr);

    const auto rows = queue->list();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].jobId, "later");
    EXPECT_EQ(rows[0].capture->jobId, "later");
    EXPECT_EQ(rows[1].jobId.size(), 36u);
    EXPECT_EQ(rows[1].capture->jobId, rows[1].jobId);
    // Saved as they are, without the preferences.
    EXPECT_EQ(rows[0].state, State::waiting);
    EXPECT_FALSE(rows[0].speedPreset);
}

}  // namespace
}  // namespace tavro
