// The packed form keeps every field of a row, absent apart from empty, and
// answers its quick reads without unpacking.

#include "core/model/packed_job_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

// Every field set, texts that repeat others, and texts that merely look alike.
JobSummary fullRow() {
    CaptureJob capture;
    capture.version = 1;
    capture.jobId = "job-1";
    capture.kind = MediaKind::hls;
    capture.pageUrl = "https://video.example/watch?v=1";
    capture.pageTitle = "Title \u00e9\u4e2d";
    capture.source.url = "https://cdn.example/v.m3u8?sig=1";
    capture.source.referrer = "https://video.example/watch?v=1";
    capture.source.userAgent = "Agent/1.0";
    capture.source.cookie = "a=b";
    capture.source.extraHeaders = {{"Accept", "*/*"}, {"X-Empty", ""}};
    capture.source.credentialRefreshRequired = false;
    capture.selection = Selection{Selection::Mode::format, 720, "137+140"};
    capture.speedPreset = SpeedPreset::medium;
    capture.maxBytesPerSecond = 500'000;
    capture.expectedBytes = -1;
    capture.suggestedFilename = "name.bin";
    capture.fileConnections = 4;
    capture.output = MediaOutput{MediaOutput::Audio::m4a, "de", MediaOutput::Subtitle::vtt, true};
    capture.forceDownload = false;
    capture.destination = DownloadDestination{"/media/in", "Clip", DownloadDestination::Collision::fail};
    capture.queueId = "Q";
    capture.categoryId = "C";

    JobSummary row = JobSummary::make("job-1", "Title \u00e9\u4e2d", State::scheduled, capture, JobCategory::file);
    row.path = "/media/in/Clip.mp4";
    row.message = "";
    row.bytes = std::numeric_limits<std::int64_t>::max();
    row.totalBytes = 0;
    row.segmentsDone = -3;
    row.segmentsTotal = 7;
    row.sourceURL = capture.source.url;
    row.pageURL = capture.pageUrl;
    row.fileBytes = 12;
    row.durationSeconds = 1.5;
    row.verified = false;
    row.bytesPerSecond = 99;
    row.speedPreset = SpeedPreset::useDefault;
    row.thumbnailPath = "/media/in/Clip.jpg";
    row.waitingNeedsSourceRefresh = true;
    row.scheduledStartAt = 4'000'000'000;
    row.scheduleId = "5E1A7D46-5C9B-4F1E-9C2F-1D2A3B4C5D6E";
    row.desktopRevision = "R";
    row.admittedFolder = "/media/in";
    row.failedOutputs = std::vector<ProducedOutput>{{"/media/in/Clip.mp4", FileIdentity{1, 2, 3, 4.5, 6.5}},
                                                    {"/media/in/Clip.vtt", FileIdentity{}}};
    row.hadScheduledStart = true;
    row.retrying = JobSummary::RetryAttempt{2, 3};
    return row;
}

TEST(PackedJobSummaryTest, EveryFieldComesBackAsItWas) {
    const JobSummary full = fullRow();
    JobSummary bare;  // every optional absent, texts empty
    JobSummary emptied = full;
    emptied.capture->pageUrl.clear();
    emptied.capture->source.url.clear();
    emptied.capture->selection.reset();
    emptied.capture->output.reset();
    emptied.capture->destination.reset();
    emptied.sourceURL = "";
    emptied.pageURL = "";
    emptied.failedOutputs = std::vector<ProducedOutput>{};
    JobSummary differing = full;
    // Nested texts that differ from the top-level ones they usually repeat.
    differing.capture->jobId = "other";
    differing.capture->pageTitle = "Other title";
    differing.capture->queueId.reset();
    for (const JobSummary& row : {full, bare, emptied, differing}) {
        const PackedJobSummary packed(row);
        EXPECT_EQ(packed.unpack(), row);
        EXPECT_EQ(PackedJobSummary(packed.unpack()), packed);
    }
    JobSummary notANumber = full;
    notANumber.durationSeconds = std::nan("");
    EXPECT_TRUE(std::isnan(*PackedJobSummary(notANumber).unpack().durationSeconds));
    EXPECT_EQ(PackedJobSummary(notANumber), PackedJobSummary(notANumber));
}

// Rows packed side by side in one block read, compare and patch as rows
// packed one by one, and one kept alone outlives the others and the list.
// A row that shares its browser's texts with an earlier row of its block
// holds them once for the block: it is smaller than packed alone, and reads,
// compares and takes progress as that row does, also once the rows it
// shares with are gone.
TEST(PackedJobSummaryTest, RowsPackedTogetherAreRowsPackedOneByOne) {
    JobSummary other = fullRow();
    other.jobId = "second";
    other.title = "A title of another length";
    other.capture.reset();
    JobSummary browser = fullRow();
    browser.jobId = "browser";
    browser.capture->source.userAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
    browser.capture->source.cookie = "session=0123456789abcdef";
    browser.capture->source.extraHeaders = {{"Accept-Language", "en-GB,en;q=0.8"}};
    JobSummary sameBrowser = browser;
    sameBrowser.jobId = "same-browser";
    sameBrowser.capture->source.cookie = "session=another";
    const std::vector<JobSummary> rows = {fullRow(), JobSummary{}, other, fullRow(), browser, sameBrowser};
    std::optional<PackedJobSummary> kept;
    std::optional<PackedJobSummary> sharing;
    {
        const std::vector<PackedJobSummary> together = PackedJobSummary::packTogether(rows);
        ASSERT_EQ(together.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(together[i], PackedJobSummary(rows[i])) << i;
            EXPECT_EQ(together[i].unpack(), rows[i]) << i;
            EXPECT_EQ(together[i].jobId(), rows[i].jobId) << i;
        }
        EXPECT_FALSE(together[1] == together[2]);
        EXPECT_FALSE(together[4] == together[5]);
        EXPECT_EQ(together[0], together[3]);
        EXPECT_EQ(together[4].byteCount(), PackedJobSummary(browser).byteCount());
        EXPECT_LT(together[5].byteCount() + 80, PackedJobSummary(sameBrowser).byteCount());
        const PackedJobSummary::Progress progress{5, 10, std::nullopt, std::nullopt, 1, std::nullopt};
        for (const std::size_t i : {2, 5})
            EXPECT_EQ(together[i].withProgress(progress), PackedJobSummary(rows[i]).withProgress(progress)) << i;
        kept = together[2];
        sharing = together[5];
    }
    EXPECT_EQ(kept->unpack(), other);
    EXPECT_EQ(sharing->unpack(), sameBrowser);
    EXPECT_TRUE(PackedJobSummary::packTogether({}).empty());
}

// Progress changes only the head: the patched bytes are exactly what packing
// the row with those counters gives, whether counters appear, change or go,
// on a full row and on an empty one.
TEST(PackedJobSummaryTest, ProgressPatchedIntoTheHeadEqualsPackingTheChangedRow) {
    using Progress = PackedJobSummary::Progress;
    const auto withCounters = [](JobSummary row, const Progress& progress) {
        row.bytes = progress.bytes;
        row.totalBytes = progress.totalBytes;
        row.segmentsDone = progress.segmentsDone;
        row.segmentsTotal = progress.segmentsTotal;
        row.bytesPerSecond = progress.bytesPerSecond;
        row.retrying = progress.retrying;
        return row;
    };
    const std::vector<Progress> changes = {
        {},
        {1'000, 5'000, std::nullopt, std::nullopt, 250, std::nullopt},
        {0, 0, 3, 30, std::nullopt, JobSummary::RetryAttempt{1, 5}},
        {-1, std::numeric_limits<std::int64_t>::max(), -3, 7, 0, JobSummary::RetryAttempt{0, 0}},
    };
    for (const JobSummary& base : {fullRow(), JobSummary{}}) {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const PackedJobSummary patched = PackedJobSummary(base).withProgress(changes[i]);
            EXPECT_EQ(patched, PackedJobSummary(withCounters(base, changes[i]))) << i;
            EXPECT_EQ(patched.progress(), changes[i]) << i;
            EXPECT_EQ(patched.unpack(), withCounters(base, changes[i])) << i;
        }
    }
}

TEST(PackedJobSummaryTest, QuickReadsAgreeWithTheUnpackedRow) {
    for (JobSummary row : {fullRow(), JobSummary{}}) {
        const PackedJobSummary packed(row);
        EXPECT_EQ(packed.jobId(), row.jobId);
        EXPECT_EQ(packed.title(), row.title);
        EXPECT_EQ(packed.state(), row.state);
        EXPECT_EQ(packed.category(), row.category);
        EXPECT_EQ(packed.path(), row.path ? std::optional<std::string_view>(*row.path) : std::nullopt);
        EXPECT_EQ(packed.message(), row.message ? std::optional<std::string_view>(*row.message) : std::nullopt);
        EXPECT_EQ(packed.queueId(), row.queueId ? std::optional<std::string_view>(*row.queueId) : std::nullopt);
        EXPECT_EQ(packed.categoryId(),
                  row.categoryId ? std::optional<std::string_view>(*row.categoryId) : std::nullopt);
        EXPECT_EQ(packed.scheduleId(), row.scheduleId ? std::optional<std::string_view>(*row.scheduleId) : std::nullopt);
        EXPECT_EQ(packed.verified(), row.verified);
        EXPECT_EQ(packed.scheduledStartAt(), row.scheduledStartAt);
        EXPECT_EQ(packed.hasCapture(), row.capture.has_value());
        EXPECT_EQ(packed.hasFailedOutputs(), row.failedOutputs.has_value());
        EXPECT_EQ(packed.hasWaitingNeedsSourceRefresh(), row.waitingNeedsSourceRefresh.has_value());
    }
}

// A title is usually its file's name: then it is kept as that part of the
// path, and still read in place. Wherever it lies in the path, or when the
// path lacks it, every text comes back whole and the quick reads agree.
TEST(PackedJobSummaryTest, ATitleWithinItsPathIsKeptOnceAndReadInPlace) {
    struct Case {
        std::string title;
        std::optional<std::string> path;
        bool within;
    };
    const std::vector<Case> cases = {
        {"Episode 42 of a series", "/home/someone/Downloads/Episode 42 of a series.mp4", true},
        {"/home/someone", "/home/someone/Downloads/a.mp4", true},
        {"a series.mp4", "/home/someone/Downloads/Episode 42 of a series.mp4", true},
        {"Episode 42 of a series", "/home/someone/Downloads/Episode 42 of a series", true},
        {"Episode 42 of a series", "/home/someone/Downloads/Episode 42 - a series.mp4", false},
        {"Episode 42 of a series", std::nullopt, false},
        {"Ep 42", "/home/someone/Downloads/Ep 42.mp4", false},  // too short to be worth it
        {"", "/home/someone/Downloads/clip.mp4", false},
        {"Episode 42 of a series and more", "Episode 42 of a series", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + " in " + c.path.value_or("<no path>"));
        JobSummary row = fullRow();
        row.title = c.title;
        row.capture->pageTitle = c.title;
        row.path = c.path;
        const PackedJobSummary packed(row);
        EXPECT_EQ(packed.unpack(), row);
        EXPECT_EQ(PackedJobSummary(packed.unpack()), packed);
        EXPECT_EQ(packed.title(), c.title);
        EXPECT_EQ(packed.path(), c.path ? std::optional<std::string_view>(*c.path) : std::nullopt);
        EXPECT_EQ(packed.jobId(), row.jobId);
        EXPECT_EQ(packed.message(), row.message);
        JobSummary apart = row;
        apart.title = std::string(c.title.size(), '#');
        apart.capture->pageTitle = apart.title;
        const std::size_t saved = PackedJobSummary(apart).byteCount() - packed.byteCount();
        if (c.within) {
            EXPECT_GE(saved, c.title.size() - 4);
        } else {
            EXPECT_EQ(saved, 0u);
        }
    }
}

// A library row repeats the beginnings of its texts: its folder in its path
// and thumbnail, its id in its revision, the site in the page link and the
// referrer. Each such beginning is kept once, every text comes back whole,
// and the quick reads that follow such a text still find theirs.
TEST(PackedJobSummaryTest, TextsThatBeginLikeAnotherAreKeptOnceAndComeBackWhole) {
    const auto libraryRow = [](const std::string& folder, const std::string& site) {
        JobSummary row = fullRow();
        row.state = State::done;
        row.jobId = "5A00002A-1D2E-4F5A-8B6C-000012345678";
        row.path = folder + "/Episode 42 of a series.mp4";
        row.thumbnailPath = folder + "/.thumbnails/" + row.jobId + ".jpg";
        row.admittedFolder = folder;
        row.desktopRevision = row.jobId + "-r1";
        row.pageURL = site + "watch?v=42&list=PL7";
        row.capture->pageUrl = *row.pageURL;
        row.capture->source.referrer = site;
        row.capture->destination->folder = folder + "/Series";
        row.capture->suggestedFilename = "Episode";  // shares too little to count
        row.failedOutputs = std::vector<ProducedOutput>{{folder + "/Episode 42 of a series.part", FileIdentity{}}};
        return row;
    };
    const JobSummary shared = libraryRow("/home/someone/Downloads", "https://video.example/");
    JobSummary apart = shared;  // the same lengths, nothing in common
    apart.thumbnailPath = "/var/cache/tavro/thumbs/.thumbnails/" + std::string(36, 'T') + ".jpg";
    apart.admittedFolder = std::string(23, 'A');
    apart.desktopRevision = std::string(39, 'R');
    apart.capture->source.referrer = std::string(22, 'F');
    apart.capture->destination->folder = std::string(30, 'D');
    apart.failedOutputs = std::vector<ProducedOutput>{{std::string(51, 'P'), FileIdentity{}}};

    for (const JobSummary& row : {shared, apart}) {
        const PackedJobSummary packed(row);
        EXPECT_EQ(packed.unpack(), row);
        EXPECT_EQ(PackedJobSummary(packed.unpack()), packed);
        EXPECT_EQ(packed.path(), std::optional<std::string_view>(*row.path));
        EXPECT_EQ(packed.scheduleId(), std::optional<std::string_view>(*row.scheduleId));
        EXPECT_EQ(packed.queueId(), std::optional<std::string_view>(*row.queueId));
        EXPECT_EQ(packed.categoryId(), std::optional<std::string_view>(*row.categoryId));
    }
    EXPECT_LT(PackedJobSummary(shared).byteCount() + 150, PackedJobSummary(apart).byteCount());
}

// What the library costs: a finished download with its saved capture is a
// few hundred bytes, not the kilobytes of an unpacked row.
TEST(PackedJobSummaryTest, AFinishedRowWithItsCaptureIsAFewHundredBytes) {
    JobSummary row = fullRow();
    row.state = State::done;
    row.failedOutputs.reset();
    row.scheduleId.reset();
    row.scheduledStartAt.reset();
    const PackedJobSummary packed(row);
    EXPECT_LT(packed.byteCount(), 600u);
    EXPECT_LT(packed.byteCount(), sizeof(JobSummary) / 2);
}

}  // namespace
}  // namespace tavro
