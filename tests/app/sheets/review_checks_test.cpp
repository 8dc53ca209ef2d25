// The review's checks over a real model and local servers: the ceilings of
// an HLS master, a plain file's size from HEAD or, where HEAD is refused,
// a ranged GET, and the results that must never be applied (a check stopped,
// a review closed, the application's ceiling changed, a newer check).

#include "app/sheets/review_checks.h"

#include <QSignalSpy>

#include "app/sheets/sheet_dialog.h"
#include "core/model/engine_error.h"
#include "core/model/probe_format_limits.h"
#include "tests/app/sheets/review_sheet_fixture.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/silent_listener.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReviewChecksTest : public testkit::ReviewModelFixture {
protected:
    bool waitForEnd(const DownloadReviewChecks& checks) {
        return testkit::waitUntil([&] { return !checks.isChecking(); });
    }
};

TEST_F(ReviewChecksTest, AnHlsMasterOffersItsReportedCeilingsHighestFirst) {
    testkit::TempFolder www{"tavro-review-hls"};
    testkit::makeTwoHeightMaster(www.path());
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    AppModel& model = start();

    DownloadReviewChecks checks(model, nginx.url("/master.m3u8"));
    EXPECT_EQ(checks.checkStatus(), ReviewCheckTexts::idle);
    QSignalSpy started(&checks, &DownloadReviewChecks::qualityCheckStarted);
    checks.check();
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(checks.isChecking());
    EXPECT_EQ(checks.checkStatus(), ReviewCheckTexts::checking);
    // A second press while it runs changes nothing.
    const std::string generation = checks.generation();
    checks.check();
    EXPECT_EQ(checks.generation(), generation);
    EXPECT_EQ(started.count(), 1);

    ASSERT_TRUE(waitForEnd(checks));
    EXPECT_EQ(checks.heights(), (std::vector<std::int64_t>{720, 360}));
    EXPECT_EQ(checks.checkStatus(), ReviewCheckTexts::heightsFound);
    EXPECT_EQ(checks.selectedHeight(), std::nullopt);
    EXPECT_TRUE(checks.subtitles().empty());
    EXPECT_EQ(DownloadReviewChecks::heightLabel(checks.heights().front()), QStringLiteral("Up to 720p"));
}

TEST_F(ReviewChecksTest, APlainFileShowsItsSizeFromHeadOrARangedGet) {
    testkit::TempFolder www{"tavro-review-files"};
    const std::string body = testkit::patternedBytes(1'234'567, 7);
    testkit::writeFile(www.path() / "archive.zip", body);
    fs::create_directories(www.path() / "nohead");
    testkit::writeFile(www.path() / "nohead" / "archive.zip", body);
    testkit::NginxServer nginx(testkit::NginxOptions{
        .root = www.path(),
        .serverConfig = "location /nohead/ { if ($request_method = HEAD) { return 405; } }"});
    AppModel& model = start();

    for (const std::string path : {"/archive.zip", "/nohead/archive.zip"}) {
        SCOPED_TRACE(path);
        DownloadReviewChecks checks(model, nginx.url(path));
        // Not a page or a stream: no quality check.
        checks.check();
        EXPECT_FALSE(checks.isChecking());
        EXPECT_EQ(checks.checkStatus(), ReviewCheckTexts::idle);

        checks.checkFileSize();
        EXPECT_TRUE(checks.isChecking());
        EXPECT_EQ(checks.fileSizeStatus(), "");
        ASSERT_TRUE(waitForEnd(checks));
        EXPECT_EQ(checks.checkedBytes(), std::optional<std::int64_t>(1'234'567));
        EXPECT_EQ(checks.fileSizeStatus(), "Reported file size: 1.2 MB");
    }
    // The refused HEAD was followed by a ranged GET.
    bool rangedGet = false;
    for (const auto& line : testkit::settleAccessLog(nginx).lines)
        rangedGet = rangedGet || (line.method == "GET" && line.uri == "/nohead/archive.zip" && line.status == 206);
    EXPECT_TRUE(rangedGet) << nginx.accessLog();
}

TEST_F(ReviewChecksTest, OnlyAFileLinkHasASizeCheckAndOriginalMediaNoQualityCheck) {
    AppModel& model = start();
    DownloadReviewChecks progressive(model, "https://media.example/clip.mp4");
    progressive.check();
    progressive.checkFileSize();
    EXPECT_FALSE(progressive.isChecking());
    EXPECT_EQ(progressive.checkStatus(), ReviewCheckTexts::idle);
    EXPECT_TRUE(DownloadReviewChecks::isOriginal("https://media.example/clip.mp4"));
    EXPECT_TRUE(DownloadReviewChecks::isOriginal("https://media.example/a.zip"));
    EXPECT_FALSE(DownloadReviewChecks::isOriginal("https://media.example/master.m3u8"));
    EXPECT_FALSE(DownloadReviewChecks::isOriginal("not a link"));

    // A link that does not parse: the model refuses the check, and the
    // status says so in the safe sentence.
    DownloadReviewChecks invalid(model, "ftp://media.example/x.m3u8");
    invalid.checkFileSize();
    EXPECT_FALSE(invalid.isChecking());
    invalid.check();
    ASSERT_TRUE(waitForEnd(invalid));
    const auto refusal = EngineError::unsupported(std::string(SubmissionMessages::qualityCheckInvalidLink));
    EXPECT_EQ(invalid.checkStatus(), ProbeFormats::safeMessage(std::make_exception_ptr(refusal)));
}

TEST_F(ReviewChecksTest, ResultsOfAClosedReviewOrAChangedCeilingAreNeverApplied) {
    testkit::SilentListener silent;
    const std::string base = "http://127.0.0.1:" + std::to_string(silent.port());
    AppModel& model = start();

    // A size check whose server never answers; the review closes.
    {
        DownloadReviewChecks checks(model, base + "/big.zip");
        QSignalSpy changes(&checks, &DownloadReviewChecks::changed);
        checks.checkFileSize();
        ASSERT_TRUE(silent.connectionArrived(30s));
        checks.deactivate();
        EXPECT_FALSE(checks.isActive());
        EXPECT_FALSE(checks.isChecking());
        const int seen = changes.count();
        // The stopped request ends and its answer is dropped.
        QTest::qWait(1000);
        EXPECT_EQ(changes.count(), seen);
        EXPECT_EQ(checks.fileSizeStatus(), "");
        EXPECT_EQ(checks.checkedBytes(), std::nullopt);
    }

    // A quality check; the application's ceiling changes meanwhile.
    DownloadReviewChecks checks(model, base + "/live.m3u8");
    checks.check();
    ASSERT_TRUE(checks.isChecking());
    services->settings().maxHeight = 720;
    checks.noticeSettings();
    EXPECT_FALSE(checks.isChecking());
    EXPECT_EQ(checks.checkStatus(), ReviewCheckTexts::checkAgain);
    // The model's probe ends (cancelled); nothing of it reaches the checks.
    ASSERT_TRUE(testkit::waitUntil([&] { return !model.qualityCheckRunning(); }));
    QTest::qWait(100);
    EXPECT_EQ(checks.checkStatus(), ReviewCheckTexts::checkAgain);
    EXPECT_TRUE(checks.heights().empty());
    // The same ceiling noticed again changes nothing.
    checks.noticeSettings();
    EXPECT_EQ(checks.checkStatus(), ReviewCheckTexts::checkAgain);
}

TEST_F(ReviewChecksTest, AReviewOpenedWhileAnOldProbeFinishesIsToldToTryAgain) {
    testkit::SilentListener silent;
    AppModel& model = start();
    const std::string link = "http://127.0.0.1:" + std::to_string(silent.port()) + "/live.m3u8";
    auto old = std::make_unique<DownloadReviewChecks>(model, link);
    old->check();
    ASSERT_TRUE(silent.connectionArrived(30s));
    // The old review is gone, but the model's probe has not ended yet when
    // the next review asks: refused with the safe sentence of that refusal.
    old->deactivate();
    old.reset();
    if (!model.qualityCheckRunning()) GTEST_SKIP() << "the old probe ended before the next check";
    DownloadReviewChecks next(model, link);
    next.check();
    ASSERT_TRUE(waitForEnd(next));
    EXPECT_EQ(next.checkStatus(),
              "Quality check could not finish within its limits. Try again, or use the browser extension.");
}

TEST_F(ReviewChecksTest, TrackLabelsAndTheSubtitleChoices) {
    const struct {
        SubtitleTrack track;
        QString label;
    } cases[] = {
        {{"en", std::string("English"), false}, QStringLiteral("English (en)")},
        {{"en", std::string("EN"), false}, QStringLiteral("en")},
        {{"en", std::nullopt, false}, QStringLiteral("en")},
        {{"de", std::string("Deutsch"), true}, QStringLiteral("[Auto] Deutsch (de)")},
        {{"fr", std::nullopt, true}, QStringLiteral("[Auto] fr")},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadReviewChecks::trackLabel(c.track), c.label);

    AppModel& model = start();
    DownloadReviewChecks checks(model, "https://vimeo.com/123456");
    checks.setSubtitleLanguage("pt");
    checks.selectSubtitleTrack(SubtitleTrack{"de", std::string("Deutsch"), true});
    EXPECT_EQ(checks.subtitleLanguage(), "de");
    EXPECT_TRUE(checks.automaticSubtitles());
    // "None / custom" empties the language and turns captions off.
    checks.selectSubtitleTrack(std::nullopt);
    EXPECT_EQ(checks.subtitleLanguage(), "");
    EXPECT_FALSE(checks.automaticSubtitles());
}

}  // namespace
}  // namespace tavro
