// What a row says when its file is kept but the local archive of earlier
// downloads cannot be updated: a plain file finished by the run loop, a
// media file confirmed by a file check, and subtitles placed by a retry each
// keep the file and name the failure in their own sentence. The archive is
// made unwritable by a folder standing where its file belongs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/extract/yt_dlp_extractor.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_files.h"
#include "core/queue/queue_messages.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/extract_fake_tool.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::QueueFixture;

void blockArchive(const QueueFixture& fixture) { fs::create_directories(archiveFilePath(fixture.jobsFile())); }

// An ffprobe that finds a playable duration in anything.
fs::path answeringProbe(const QueueFixture& fixture) {
    return testkit::writeShellScript(fixture.support() / "probe", "echo 2.5\n");
}

void writeMediaBytes(const fs::path& file) { std::ofstream(file, std::ios::binary) << std::string(20'000, 'm'); }

TEST(JobQueueArchiveFailureTest, AFinishedPlainFileKeepsItsFileAndSaysTheArchiveWasNotUpdated) {
    QueueFixture fixture;
    const std::string url = "https://files.example/report.pdf";
    fixture.http->add(url, {200}, std::string(4096, 'r'));
    const auto queue = fixture.make();
    CaptureJob capture;
    capture.jobId = "plain";
    capture.kind = MediaKind::file;
    capture.pageTitle = "Report";
    capture.source.url = url;
    capture.selection = Selection{};
    capture.expectedBytes = 4096;
    ASSERT_EQ(queue->enqueueDownload(capture), std::nullopt);
    blockArchive(fixture);
    fixture.scheduler.runDue();

    ASSERT_TRUE(testkit::queueEventually([&] { return testkit::queueRowOf(*queue, "plain").message.has_value(); }));
    const JobSummary row = testkit::queueRowOf(*queue, "plain");
    EXPECT_EQ(row.state, State::done);
    EXPECT_EQ(row.message, std::string(QueueMessages::fileArchiveFailed));
    ASSERT_TRUE(row.path);
    EXPECT_EQ(fs::file_size(*row.path), 4096u);
}

TEST(JobQueueArchiveFailureTest, ACheckedMediaFileKeepsItsVerdictAndSaysTheArchiveWasNotUpdated) {
    QueueFixture fixture;
    fixture.probeURL = answeringProbe(fixture);
    const fs::path file = fixture.output() / "clip.mp4";
    writeMediaBytes(file);
    JobSummary done = testkit::sampleQueueRow("media", State::done);
    done.path = file.string();
    fixture.writeRows({done});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    blockArchive(fixture);

    EXPECT_EQ(queue->recheckFiles().verified, 1);
    const JobSummary row = testkit::queueRowOf(*queue, "media");
    EXPECT_EQ(row.state, State::done);
    EXPECT_EQ(row.verified, true);
    EXPECT_EQ(row.message,
              "Your media is saved; the local archive could not be updated. This item may download again.");
    EXPECT_TRUE(fs::exists(file));
}

TEST(JobQueueArchiveFailureTest, PlacedSubtitlesKeepTheFilesAndSayTheArchiveWasNotUpdated) {
    QueueFixture fixture;
    fixture.probeURL = answeringProbe(fixture);
    const fs::path tools = fixture.support() / "tools";
    fs::create_directories(tools);
    const fs::path ytDlp = testkit::writeExtractFakeTool(
        tools, "file=$(printf '%s' \"$out\" | sed 's/%(ext)s/en.srt/')\n"
               "printf '1\\n00:00:00,000 --> 00:00:01,000\\nhello\\n' > \"$file\"\n");
    YtDlpExtractorOptions options;
    options.workBase = fixture.support() / "extractor-work";
    testkit::EngineParts parts;
    parts.client = fixture.http;
    parts.pageExtractor = std::make_shared<YtDlpExtractor>(YtDlpHelpers{ytDlp, std::nullopt, std::nullopt, std::nullopt},
                                                           YtDlpExtractor::ProxyProvider{}, options);
    fixture.engine = testkit::makeTestEngine(fixture.support() / "scratch", parts);

    const fs::path file = fixture.output() / "clip.mp4";
    writeMediaBytes(file);
    JobSummary done = testkit::sampleQueueRow("subs", State::done);
    done.path = file.string();
    done.verified = true;
    done.message = "Subtitles unavailable for en.";
    // Subtitles come from a watch page through yt-dlp.
    done.capture->kind = MediaKind::page;
    done.capture->output = MediaOutput{std::nullopt, std::string("en"), MediaOutput::Subtitle::srt, false};
    fixture.writeRows({done});
    const auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    blockArchive(fixture);

    ASSERT_EQ(queue->redownload("subs"), std::nullopt);
    ASSERT_TRUE(testkit::queueEventually([&] {
        return testkit::queueRowOf(*queue, "subs").message == std::string(QueueMessages::subtitleArchiveFailed);
    })) << testkit::queueRowOf(*queue, "subs").message.value_or("(none)");
    const JobSummary row = testkit::queueRowOf(*queue, "subs");
    EXPECT_EQ(row.state, State::done);
    EXPECT_EQ(row.message, "Subtitles saved; could not update the local archive. Your files are available.");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(fixture.output() / "clip.en.srt"));
}

}  // namespace TAVRO_TEST_FILE_SCOPE
}  // namespace tavro
