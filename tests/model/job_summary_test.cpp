#include "core/model/job_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/util/json_fields.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

CaptureJob sampleCapture() {
    CaptureJob job;
    job.jobId = "job-1";
    job.kind = MediaKind::hls;
    job.pageUrl = "https://video.example/watch?v=1";
    job.pageTitle = "A clip";
    job.source.url = "https://cdn.example/master.m3u8";
    job.source.referrer = "https://video.example/";
    job.source.userAgent = "Agent/1.0";
    job.output = MediaOutput{MediaOutput::Audio::m4a, "en", MediaOutput::Subtitle::srt, true};
    job.destination = DownloadDestination{"/home/user/Videos", "clip", DownloadDestination::Collision::fail};
    job.queueId = "queue-1";
    job.categoryId = "category-1";
    return job;
}

JobSummary row(State state, const std::function<void(JobSummary&)>& adjust = {}) {
    JobSummary summary = JobSummary::make("job-1", "A clip", state);
    if (adjust) adjust(summary);
    return summary;
}

JobSummary decode(const std::string& text) { return parseJson(text).get<JobSummary>(); }

std::string decodeError(const std::string& text) {
    try {
        decode(text);
    } catch (const JsonDecodeError& error) {
        return error.what();
    }
    return "decoded";
}

TEST(JobSummaryTest, MakeTakesOutputDestinationQueueAndCategoryFromTheCapture) {
    auto capture = sampleCapture();
    auto summary = JobSummary::make("job-1", "A clip", State::queued, capture);
    EXPECT_EQ(summary.output, capture.output);
    EXPECT_EQ(summary.destination, capture.destination);
    EXPECT_EQ(summary.queueId, "queue-1");
    EXPECT_EQ(summary.categoryId, "category-1");
    EXPECT_EQ(summary.capture, capture);
    EXPECT_FALSE(summary.desktopRevision || summary.admittedFolder || summary.failedOutputs ||
                 summary.hadScheduledStart);
    EXPECT_EQ(summary.id(), "job-1");
}

TEST(JobSummaryTest, AFreshRowWritesOnlyItsFourRequiredKeys) {
    Json encoded = row(State::queued);
    EXPECT_EQ(encoded, parseJson(R"({"jobId":"job-1","title":"A clip","state":"queued","category":"video"})"));
}

TEST(JobSummaryTest, EveryFieldRoundTrips) {
    auto summary = JobSummary::make("job-1", "A clip", State::scheduled, sampleCapture(), JobCategory::file);
    summary.path = "/home/user/Videos/clip.mp4";
    summary.message = "Subtitles unavailable";
    summary.bytes = 10;
    summary.totalBytes = 20;
    summary.segmentsDone = 1;
    summary.segmentsTotal = 2;
    summary.sourceURL = "https://cdn.example/master.m3u8";
    summary.pageURL = "https://video.example/watch?v=1";
    summary.fileBytes = 30;
    summary.durationSeconds = 12.345678901234;
    summary.verified = false;
    summary.bytesPerSecond = 4096;
    summary.speedPreset = SpeedPreset::useDefault;
    summary.thumbnailPath = "/tmp/thumb.jpg";
    summary.waitingNeedsSourceRefresh = true;
    summary.scheduledStartAt = 1'800'000'000;
    summary.scheduleId = "0F0E0D0C-0B0A-4908-8706-050403020100";
    summary.desktopRevision = "rev";
    summary.admittedFolder = "/home/user/Videos";
    summary.failedOutputs = std::vector<ProducedOutput>{{"/tmp/a.part", FileIdentity{1, 2, 3, 4.25, 5.5}}};
    summary.hadScheduledStart = true;

    Json encoded = summary;
    EXPECT_EQ(encoded.size(), 30u);
    EXPECT_EQ(encoded["speedPreset"], "default");
    EXPECT_EQ(decode(encoded.dump()), summary);
}

TEST(JobSummaryTest, DecodingAppliesTheScheduleRuleAndReadsFailedOutputsLeniently) {
    const std::string uuid = "\"0F0E0D0C-0B0A-4908-8706-050403020100\"";
    auto scheduled = [&](const std::string& start, const std::string& id) {
        return R"({"jobId":"a","title":"t","state":"scheduled","scheduledStartAt":)" + start + R"(,"scheduleId":)" +
               id + "}";
    };
    const std::string invalidIntent = "Invalid scheduled download intent.";
    const std::string notArmed = "Only scheduled downloads may carry an armed occurrence.";
    struct Case {
        std::string json;
        std::string error;  // empty: decodes
    } cases[] = {
        {scheduled("1", uuid), ""},
        {scheduled("253402300799", uuid), ""},
        {scheduled("253402300800", uuid), invalidIntent},
        {scheduled("0", uuid), invalidIntent},
        {scheduled("-5", uuid), invalidIntent},
        {scheduled("10", "\"0F0E0D0C-0B0A-4908-8706-05040302010Z\""), invalidIntent},
        {scheduled("10", "\"0F0E0D0C0B0A4908870605040302010000000\""), invalidIntent},
        {scheduled("10", "null"), invalidIntent},
        {R"({"jobId":"a","title":"t","state":"scheduled"})", invalidIntent},
        {R"({"jobId":"a","title":"t","state":"waiting","scheduleId":)" + uuid + "}", notArmed},
        {R"({"jobId":"a","title":"t","state":"done","scheduledStartAt":10})", notArmed},
        {R"({"jobId":"a","title":"t","state":"waiting","hadScheduledStart":true})", ""},
        {R"({"jobId":"a","title":"t","state":"queued","bytes":"12"})", "bytes"},
        {R"({"jobId":"a","title":"t","state":"queued","durationSeconds":"1"})", "durationSeconds"},
        {R"({"jobId":"a","title":"t","state":"sleeping"})", "state"},
        {R"({"jobId":"a","state":"queued"})", "title"},
        {R"({"jobId":7,"title":"t","state":"queued"})", "jobId"},
        {R"({"jobId":"a","title":"t","state":"queued","category":"audio"})", "category"},
        {R"(["a"])", "JobSummary"},
    };
    for (const auto& c : cases) {
        auto outcome = decodeError(c.json);
        if (c.error.empty()) {
            EXPECT_EQ(outcome, "decoded") << c.json;
        } else {
            EXPECT_NE(outcome.find(c.error), std::string::npos) << c.json << " gave " << outcome;
        }
    }

    EXPECT_EQ(decode(R"({"jobId":"a","title":"t","state":"done"})").category, JobCategory::video);
    EXPECT_EQ(decode(R"({"jobId":"a","title":"t","state":"done","category":null,"path":null})"),
              JobSummary::make("a", "t", State::done));
    EXPECT_EQ(decode(R"({"jobId":"a","title":"t","state":"done","category":"file","extra":1})").category,
              JobCategory::file);
    for (const char* outputs : {R"("not a list")", R"([{"path":"/x"}])", R"([{"path":"/x","identity":{}}])", "{}"}) {
        auto decoded = decode(std::string(R"({"jobId":"a","title":"t","state":"error","message":"m","failedOutputs":)") +
                              outputs + "}");
        EXPECT_FALSE(decoded.failedOutputs) << outputs;
        EXPECT_EQ(decoded.message, "m") << outputs;
    }
}

TEST(JobSummaryTest, ANonFiniteDurationCannotBeEncoded) {
    auto summary = row(State::done, [](JobSummary& r) { r.durationSeconds = std::nan(""); });
    Json encoded;
    EXPECT_THROW(encoded = summary, JobSummaryEncodingError);
}

TEST(JobSummaryTest, ProgressLabels) {
    struct Case {
        JobSummary summary;
        std::string label;
    } cases[] = {
        {row(State::queued), "queued"},
        {row(State::running), "Downloading"},
        {row(State::running, [](auto& r) { r.message = "Resolving formats"; }), "Resolving formats"},
        {row(State::running, [](auto& r) { r.segmentsTotal = 10, r.segmentsDone = 10; }), "Downloading · merging"},
        {row(State::running, [](auto& r) { r.segmentsTotal = 10, r.segmentsDone = 3; }), "Downloading · 30% · 3/10"},
        {row(State::running, [](auto& r) { r.segmentsTotal = 8, r.segmentsDone = -2; }), "Downloading · 0% · 0/8"},
        {row(State::running, [](auto& r) { r.segmentsTotal = 8; }), "Downloading · 0% · 0/8"},
        {row(State::running, [](auto& r) { r.segmentsTotal = 200, r.segmentsDone = 1; }),
         "Downloading · 1% · 1/200"},  // 0.5 rounds away from zero
        {row(State::running,
             [](auto& r) { r.segmentsTotal = 1, r.segmentsDone = 0, r.totalBytes = 1000, r.bytes = 250; }),
         "Downloading · 25%"},
        {row(State::running,
             [](auto& r) { r.totalBytes = 1000, r.bytes = 250, r.bytesPerSecond = 0; }),
         "Downloading · 25%"},
        {row(State::running, [](auto& r) { r.totalBytes = 1000, r.bytes = 2000, r.bytesPerSecond = 2048; }),
         "Downloading · 100% · 2 KB/s"},
        {row(State::running, [](auto& r) { r.totalBytes = 1000, r.bytes = -5; }), "Downloading · 0%"},
        {row(State::running, [](auto& r) { r.message = "Starting", r.bytesPerSecond = 1; }),
         "Starting · 1 B/s"},
        // Between two attempts the next one is named, whatever came through.
        {row(State::running,
             [](auto& r) { r.totalBytes = 1000, r.bytes = 250, r.retrying = JobSummary::RetryAttempt{2, 3}; }),
         "Retrying (2 of 3)\u2026"},
        {row(State::paused, [](auto& r) { r.retrying = JobSummary::RetryAttempt{3, 3}; }), "paused"},
        {row(State::paused, [](auto& r) { r.segmentsTotal = 10, r.segmentsDone = 10; }), "paused · 100% · 10/10"},
        {row(State::paused, [](auto& r) { r.segmentsTotal = 10, r.segmentsDone = 12; }), "paused · 100% · 10/10"},
        {row(State::paused, [](auto& r) { r.totalBytes = 4, r.bytes = 1, r.bytesPerSecond = 99; }),
         "paused · 25%"},
        {row(State::paused), "paused"},
        {row(State::waiting), "Waiting to start · Choose Start to download."},
        {row(State::waiting, [](auto& r) { r.message = "line one\nsecond line  "; }),
         "Waiting to start · second line"},
        {row(State::scheduled), "Scheduled · The app must be running at the chosen time."},
        {row(State::done), "saved"},
        {row(State::done, [](auto& r) { r.fileBytes = 1536, r.durationSeconds = 65; }), "saved · 1 KB · 1:05"},
        {row(State::done,
             [](auto& r) { r.fileBytes = 2'097'152, r.durationSeconds = 3661, r.verified = true, r.path = "/a"; }),
         "saved · 2.0 MB · 1:01:01 · verified"},
        {row(State::done, [](auto& r) { r.verified = false; }), "file missing"},
        {row(State::done, [](auto& r) { r.verified = false, r.message = "Moved\nerror: gone"; }), "error: gone"},
        {row(State::error), "error"},
        {row(State::error, [](auto& r) { r.message = "HTTP 404"; }), "HTTP 404"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.summary.progressLabel(), c.label) << Json(c.summary).dump();
}

TEST(JobSummaryTest, ProgressFractions) {
    struct Case {
        JobSummary summary;
        std::optional<double> fraction;
    } cases[] = {
        {row(State::waiting, [](auto& r) { r.totalBytes = 10, r.bytes = 5; }), std::nullopt},
        {row(State::scheduled, [](auto& r) { r.segmentsTotal = 4; }), std::nullopt},
        {row(State::running), std::nullopt},
        {row(State::running, [](auto& r) { r.segmentsTotal = 10, r.segmentsDone = 10; }), std::nullopt},
        {row(State::paused, [](auto& r) { r.segmentsTotal = 10, r.segmentsDone = 10; }), 1.0},
        {row(State::running, [](auto& r) { r.segmentsTotal = 4, r.segmentsDone = 1, r.bytes = 9, r.totalBytes = 10; }),
         0.25},
        {row(State::running, [](auto& r) { r.totalBytes = 10, r.bytes = 5; }), 0.5},
        {row(State::running, [](auto& r) { r.totalBytes = 10, r.bytes = 50; }), 1.0},
        {row(State::running, [](auto& r) { r.totalBytes = 10, r.bytes = -1; }), 0.0},
        {row(State::running, [](auto& r) { r.totalBytes = 10, r.segmentsTotal = 1; }), 0.0},
        {row(State::running, [](auto& r) { r.totalBytes = 10, r.segmentsTotal = 1, r.segmentsDone = 1; }),
         std::nullopt},
        {row(State::done, [](auto& r) { r.totalBytes = 10, r.segmentsTotal = 1, r.segmentsDone = 1; }), 1.0},
        {row(State::running, [](auto& r) { r.totalBytes = 0, r.bytes = 5; }), std::nullopt},
        {row(State::queued, [](auto& r) { r.segmentsTotal = 1, r.segmentsDone = -3; }), 0.0},
        // A single file whose size the server never said: no fraction, so
        // the row shows work under way rather than an empty or a full bar.
        {row(State::running, [](auto& r) { r.segmentsTotal = 1, r.bytes = 5000; }), std::nullopt},
        {row(State::running, [](auto& r) { r.segmentsTotal = 1, r.segmentsDone = 1, r.bytes = 5000; }), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.summary.progressFraction(), c.fraction) << Json(c.summary).dump();
}

TEST(JobSummaryTest, TransferSizeLabels) {
    struct Case {
        std::optional<std::int64_t> bytes;
        std::optional<std::int64_t> total;
        std::string label;
    } cases[] = {
        {2048, 1'048'576, "2 KB / 1.0 MB"},
        {0, std::nullopt, "0 B transferred · size unknown"},
        {5, 0, "5 B transferred · size unknown"},
        {-1, 4096, "Total 4 KB"},
        {std::nullopt, std::nullopt, "Size unknown"},
    };
    for (const auto& c : cases) {
        auto summary = row(State::running, [&](auto& r) { r.bytes = c.bytes, r.totalBytes = c.total; });
        EXPECT_EQ(summary.transferSizeLabel(), c.label);
    }
}

TEST(JobSummaryTest, WebpageAndStreamLinks) {
    struct Case {
        std::optional<std::string> page;
        std::optional<std::string> source;
        std::optional<std::string> webpage;
        std::optional<std::string> stream;
    } cases[] = {
        {"https://p.example/ ", "https://s.example/a.m3u8", "https://p.example/", "https://s.example/a.m3u8"},
        {std::nullopt, "https://s.example/a.mp4", "https://s.example/a.mp4", std::nullopt},
        {" \n", "https://s.example/a.mp4", "https://s.example/a.mp4", std::nullopt},
        {"https://same.example/", "\thttps://same.example/", "https://same.example/", std::nullopt},
        {"https://p.example/", "  ", "https://p.example/", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto summary = row(State::done, [&](auto& r) { r.pageURL = c.page, r.sourceURL = c.source; });
        EXPECT_EQ(summary.webpageURL(), c.webpage);
        EXPECT_EQ(summary.streamURL(), c.stream);
    }
}

TEST(JobSummaryTest, FileConfidenceAndRetryJudgements) {
    struct Case {
        JobSummary summary;
        FileConfidence confidence;
        bool needsRetry;
    } cases[] = {
        {row(State::error), FileConfidence::invalid, true},
        {row(State::running, [](auto& r) { r.verified = false; }), FileConfidence::invalid, true},
        {row(State::waiting, [](auto& r) { r.verified = false; }), FileConfidence::invalid, false},
        {row(State::done), FileConfidence::invalid, false},  // no path
        {row(State::done, [](auto& r) { r.verified = false; }), FileConfidence::invalid, true},
        {row(State::queued), FileConfidence::unverified, false},
        {row(State::done, [](auto& r) { r.path = "/a", r.verified = true, r.durationSeconds = 2; }),
         FileConfidence::verified, false},
        {row(State::done, [](auto& r) { r.path = "/a", r.verified = true, r.durationSeconds = 0; }),
         FileConfidence::unverified, false},
        {row(State::done,
             [](auto& r) { r.path = "/a", r.verified = true, r.durationSeconds = std::numeric_limits<double>::infinity(); }),
         FileConfidence::unverified, false},
        {row(State::done, [](auto& r) { r.path = "/a", r.durationSeconds = 2; }), FileConfidence::unverified, false},
        {row(State::done,
             [](auto& r) { r.path = "/a", r.verified = true, r.fileBytes = 1, r.category = JobCategory::file; }),
         FileConfidence::saved, false},
        {row(State::done,
             [](auto& r) { r.path = "/a", r.verified = true, r.fileBytes = 0, r.category = JobCategory::file; }),
         FileConfidence::unverified, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.summary.fileConfidence(false), c.confidence) << Json(c.summary).dump();
        EXPECT_EQ(c.summary.fileConfidence(true), FileConfidence::checking);
        EXPECT_EQ(c.summary.needsRetry(), c.needsRetry) << Json(c.summary).dump();
        // The library's attention filter keeps exactly the rows whose badge
        // asks for attention (a finished row without its file among them)...
        EXPECT_EQ(c.summary.needsAttention(), c.confidence == FileConfidence::invalid) << Json(c.summary).dump();
    }
    // ...and beyond them only finished rows whose subtitles are missing.
    const JobSummary subtitles = row(State::done, [](auto& r) {
        r.path = "/a", r.verified = true, r.durationSeconds = 2, r.message = "Subtitles unavailable: none";
    });
    EXPECT_EQ(subtitles.fileConfidence(false), FileConfidence::verified);
    EXPECT_TRUE(subtitles.needsAttention());

    EXPECT_TRUE(row(State::done, [](auto& r) { r.message = "Subtitles unavailable: none"; }).needsSubtitleRetry());
    EXPECT_FALSE(row(State::error, [](auto& r) { r.message = "Subtitles unavailable"; }).needsSubtitleRetry());
    EXPECT_FALSE(row(State::done, [](auto& r) { r.message = "subtitles unavailable"; }).needsSubtitleRetry());
    EXPECT_TRUE(isHeld(State::waiting) && isHeld(State::scheduled) && !isHeld(State::paused));
    EXPECT_TRUE(isUnfinished(State::paused) && !isUnfinished(State::done) && !isUnfinished(State::error));
}

TEST(JobSummaryTest, RedactedRowsCarryNoCredentials) {
    auto capture = sampleCapture();
    capture.pageUrl = "https://video.example/watch?v=1&token=pagesecret";
    capture.source.url = "https://user:pw@cdn.example/v.mp4?sig=abc&quality=hd";
    capture.source.cookie = "session=cookiesecret";
    capture.source.extraHeaders = {{"Authorization", "Bearer headersecret"}, {"Accept-Language", "en"}};

    auto running = JobSummary::make("job-1", "A clip", State::running, capture);
    running.sourceURL = capture.source.url;
    running.pageURL = "ftp://files.example/clip";
    running.message = "ERROR: HTTP 403 for https://cdn.example/v.mp4?token=msgsecret1234\n"
                      "Authorization: Bearer bearersecret5678";
    running.waitingNeedsSourceRefresh = true;
    running.failedOutputs = std::vector<ProducedOutput>{{"/tmp/x", FileIdentity{}}};
    running.path = "/home/user/Videos/clip.mp4";

    auto redacted = running.redacted();
    const std::string text = Json(redacted).dump();
    for (const char* secret : {"pagesecret", "pw@", "sig=abc", "cookiesecret", "headersecret", "msgsecret1234",
                               "bearersecret5678"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " survived in " << text;
    EXPECT_EQ(redacted.sourceURL, "https://cdn.example/v.mp4?quality=hd");
    EXPECT_FALSE(redacted.pageURL) << "a link that is not http(s) is dropped";
    EXPECT_FALSE(redacted.waitingNeedsSourceRefresh);
    EXPECT_FALSE(redacted.failedOutputs);
    EXPECT_EQ(redacted.path, running.path);
    EXPECT_EQ(redacted.capture->source.extraHeaders.count("Accept-Language"), 1u);
    EXPECT_EQ(redacted.capture->source.credentialRefreshRequired, true);
    EXPECT_NE(redacted.message->find("HTTP 403"), std::string::npos);

    // Held rows remember whether they need fresh credentials.
    EXPECT_EQ(row(State::waiting).redacted().waitingNeedsSourceRefresh, true);
    EXPECT_EQ(row(State::waiting, [](auto& r) { r.waitingNeedsSourceRefresh = false; })
                  .redacted()
                  .waitingNeedsSourceRefresh,
              false);
    auto clean = sampleCapture();
    EXPECT_EQ(JobSummary::make("j", "t", State::scheduled, clean).redacted().waitingNeedsSourceRefresh, false);
    auto flagged = clean;
    flagged.source.credentialRefreshRequired = true;
    EXPECT_EQ(JobSummary::make("j", "t", State::waiting, flagged).redacted().waitingNeedsSourceRefresh, true);
    flagged.source.cookie = "c=1";  // still carries what it needs
    EXPECT_EQ(JobSummary::make("j", "t", State::waiting, flagged).redacted().waitingNeedsSourceRefresh, false);

    // Only the page link carries the credential: a held row's stripped source
    // must ask for fresh ones before it can start.
    auto pageOnly = sampleCapture();
    pageOnly.pageUrl = "https://video.example/watch?v=1&token=x";
    EXPECT_EQ(JobSummary::make("j", "t", State::waiting, pageOnly).redacted().capture->source.credentialRefreshRequired,
              true);
    EXPECT_FALSE(JobSummary::make("j", "t", State::done, pageOnly).redacted().capture->source.credentialRefreshRequired);
}

TEST(JobSummaryTest, CompactMessageIsTheSharedOne) {
    EXPECT_EQ(JobSummary::maxMessageChars, 240u);
    EXPECT_EQ(JobSummary::compactMessage("one\nTwo ERROR here\nthree"), "Two ERROR here");
    EXPECT_FALSE(JobSummary::compactMessage(" \n "));
}

}  // namespace
}  // namespace tavro
