// The batch sheet's submission run over a real model and queue: a batch of
// plain files, an HLS master and the videos of a page that yt-dlp reads as
// a list, all from a local nginx, previewed, reviewed and submitted until
// the rows download; the run's ends (finished, stopped, rejected, the
// queue's limits, a busy model) and a sheet that closes while a link is in
// flight.

#include "app/sheets/batch_submission_run.h"

#include <QCheckBox>
#include <QPixmap>
#include <QTimer>

#include <cstdlib>

#include "core/queue/queue_messages.h"
#include "tests/app/sheets/batch_sheet_fixture.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::batchsheet::utf8;
using testkit::waitUntil;
using Case = PastedDownloadBatch::Row::State::Case;
using State = JobSummary::State;
namespace Run = BatchRunMessages;
using Mode = BatchDownloadSheet::SourceMode;

JobSummary heldRow(const std::string& id, State state) { return testkit::sampleQueueRow(id, state); }

// Runs `action` once, queued, as soon as the run has handed out a row: the
// row's link is then on its way to the queue.
void onceSubmitting(BatchDownloadSheet& sheet, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    QObject::connect(&sheet, &BatchDownloadSheet::stateChanged, &sheet, [&sheet, fired, action] {
        if (*fired || !sheet.preview()) return;
        for (const auto& row : sheet.preview()->rows()) {
            if (row.state.is(PastedDownloadBatch::Row::State::Case::submitting)) {
                *fired = true;
                QTimer::singleShot(0, qApp, action);
                return;
            }
        }
    });
}

class BatchSubmissionRunTest : public testkit::batchsheet::BatchSheetFixture {
protected:
    BatchDownloadSheet& previewOf(const std::string& text, bool later = false) {
        BatchDownloadSheet& sheet = open();
        sheet.setDownloadLater(later);
        paste(text);
        click(button("batch-preview"));
        EXPECT_TRUE(sheet.preview());
        return sheet;
    }
    void waitForRunEnd(BatchDownloadSheet& sheet) {
        ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting() && !model->state().isSubmittingURL; }));
    }
    std::size_t doneCount() const {
        std::size_t done = 0;
        for (const auto& job : model->state().libraryJobs)
            if (job.state == State::done) ++done;
        return done;
    }
    // Under xvfb-run, TAVRO_SCREENSHOT names where the sheet's picture goes.
    static void screenshot(QWidget& sheet) {
        const char* path = std::getenv("TAVRO_SCREENSHOT");
        if (path == nullptr || *path == '\0') return;
        sheet.raise();
        sheet.activateWindow();
        QTest::qWait(300);
        EXPECT_TRUE(sheet.grab().save(QString::fromUtf8(path))) << path;
    }
};

TEST_F(BatchSubmissionRunTest, APastedBatchAndACollectionArePreviewedReviewedSubmittedAndDownloaded) {
    testkit::TempFolder www{"tavro-batch-www"};
    testkit::makeProgressiveClip(www.path() / "clip.mp4", 2);
    testkit::makeProgressiveClip(www.path() / "a.mp4", 1);
    testkit::makeProgressiveClip(www.path() / "b.mp4", 1, "160x120");
    testkit::placeFile(www.path() / "data.zip", testkit::patternedBytes(96 * 1024, 7));
    fs::create_directories(www.path() / "hls");
    testkit::makeEncryptedHlsMaster(www.path() / "hls");
    testkit::writeFile(www.path() / "list.html",
                       "<!DOCTYPE html><html><head><title>Two clips</title></head><body>\n"
                       "<video controls><source src=\"a.mp4\" type=\"video/mp4\"></video>\n"
                       "<video controls><source src=\"b.mp4\" type=\"video/mp4\"></video>\n</body></html>\n");
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    start();

    // Pasted: a clip, a file, an HLS master, a link left out by the review,
    // an invalid line and a repeat.
    const std::string pasted = nginx.url("/clip.mp4") + "\n" + nginx.url("/data.zip") + "\n" +
                               nginx.url("/hls/master.m3u8") + "\n" + nginx.url("/missing.mp4") + "\n" +
                               "ftp://nowhere/x\n" + nginx.url("/clip.mp4") + "\n";
    BatchDownloadSheet& sheet = previewOf(pasted);
    BatchReviewList& review = *sheet.reviewList();
    EXPECT_EQ(utf8(sheet.message()), BatchSheetMessages::previewMade);

    // Review: order Z to A, leave the missing clip out.
    const int zToA = review.orderPicker()->findText(QStringLiteral("Link Z\u2013A"));
    review.orderPicker()->setCurrentIndex(zToA);
    emit review.orderPicker()->activated(zToA);
    click(review.selectVisibleButton());
    click(review.rowLine(3)->toggle);
    EXPECT_EQ(counts(), QStringLiteral("3 selected \u00B7 6 shown \u00B7 0 accepted"));
    screenshot(sheet);

    click(button("batch-submit"));
    EXPECT_TRUE(sheet.isSubmitting());
    EXPECT_TRUE(button("batch-stop")->isVisible());
    EXPECT_FALSE(button("batch-close")->isEnabled());
    EXPECT_EQ(utf8(sheet.message()), Run::startNow);
    waitForRunEnd(sheet);
    EXPECT_EQ(states(), (std::vector<Case>{Case::queued, Case::queued, Case::queued, Case::ready, Case::invalid,
                                           Case::duplicate}));
    EXPECT_EQ(utf8(sheet.message()), Run::finishedNow);
    EXPECT_EQ(counts(), QStringLiteral("0 selected \u00B7 6 shown \u00B7 3 accepted"));
    EXPECT_EQ(button("batch-close")->text(), QStringLiteral("Close"));
    EXPECT_EQ(button("batch-submit")->text(), QStringLiteral("Continue selected"));
    EXPECT_FALSE(button("batch-submit")->isEnabled());
    EXPECT_EQ(review.rowLine(0)->status->text(), QStringLiteral("Accepted by the queue."));

    // The queue took them in source order, and they download.
    ASSERT_TRUE(waitUntil([&] { return doneCount() == 3; }, 240s)) << model->state().status;
    for (const auto& job : model->state().libraryJobs) {
        ASSERT_TRUE(job.path) << job.jobId;
        EXPECT_TRUE(fs::exists(*job.path)) << *job.path;
    }
    std::set<std::string> fetched;
    for (const auto& job : model->state().libraryJobs) {
        fetched.insert(job.webpageURL() ? *job.webpageURL() : job.capture ? job.capture->source.url : "");
    }
    EXPECT_EQ(fetched, (std::set<std::string>{nginx.url("/clip.mp4"), nginx.url("/data.zip"),
                                              nginx.url("/hls/master.m3u8")}));
    sheet.accept();

    // The videos of a page, read as a list, saved for later and started.
    BatchDownloadSheet& second = open();
    second.chooseSource(Mode::collection);
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("collection-url")), QString::fromStdString(nginx.url("/list.html")));
    click(button("batch-preview-collection"));
    ASSERT_TRUE(waitUntil([&] { return !second.isReadingCollection(); }));
    ASSERT_TRUE(second.preview()) << utf8(feedback());
    EXPECT_EQ(second.preview()->rows().size(), 2u);
    click(button("batch-submit"));
    waitForRunEnd(second);
    EXPECT_EQ(states(), (std::vector<Case>{Case::queued, Case::queued}));
    ASSERT_TRUE(waitUntil([&] { return doneCount() == 5; }, 240s)) << model->state().status;
}

TEST_F(BatchSubmissionRunTest, SavingForLaterAsksNothingOfTheNetworkAndStopKeepsTheRest) {
    start();
    BatchDownloadSheet& sheet = previewOf(
        "https://media.example/a.zip\nhttps://media.example/b.zip\nhttps://media.example/c.zip", true);
    EXPECT_EQ(button("batch-submit")->text(), QStringLiteral("Save selected for later"));
    // Stop while the first link is in flight: its answer is recorded and the
    // run ends before the next one.
    bool stopShown = false;
    onceSubmitting(sheet, [&] {
        click(button("batch-stop"));
        stopShown = button("batch-stop")->text() == QStringLiteral("Stopping\u2026") &&
                    !button("batch-stop")->isEnabled();
    });
    click(button("batch-submit"));
    EXPECT_EQ(utf8(sheet.message()), Run::startLater);
    waitForRunEnd(sheet);
    EXPECT_TRUE(stopShown);
    EXPECT_EQ(states(), (std::vector<Case>{Case::queued, Case::ready, Case::ready}));
    EXPECT_EQ(utf8(sheet.message()), Run::stoppedLater);
    EXPECT_EQ(owned->reviewList()->rowLine(0)->status->text(), QStringLiteral("Saved \u2014 Waiting to start."));
    ASSERT_EQ(model->state().activeJobs.size(), 1u);
    EXPECT_EQ(model->state().activeJobs[0].state, State::waiting);

    // Continue takes the rest, in the same mode, whatever the choice shows.
    sheet.setDownloadLater(false);
    EXPECT_TRUE(sheet.downloadLater());
    click(button("batch-submit"));
    waitForRunEnd(sheet);
    EXPECT_EQ(states(), (std::vector<Case>{Case::queued, Case::queued, Case::queued}));
    EXPECT_EQ(utf8(sheet.message()), Run::finishedLater);
    EXPECT_EQ(model->state().activeJobs.size(), 3u);
}

TEST_F(BatchSubmissionRunTest, ARefusalEndsTheRunWithTheModelsSentenceInTheRow) {
    start();
    // Saved once already: the queue refuses the same link again.
    PastedLinkChoices later;
    later.downloadLater = true;
    bool saved = false;
    model->enqueuePastedURL("https://media.example/kept.zip", later, [&](bool ok) { saved = ok; });
    ASSERT_TRUE(waitUntil([&] { return !model->state().isSubmittingURL; }));
    ASSERT_TRUE(saved);

    BatchDownloadSheet& sheet =
        previewOf("https://media.example/new.zip\nhttps://media.example/kept.zip\nhttps://media.example/after.zip",
                  true);
    click(button("batch-submit"));
    waitForRunEnd(sheet);
    EXPECT_EQ(states(), (std::vector<Case>{Case::queued, Case::rejected, Case::ready}));
    EXPECT_EQ(sheet.preview()->rows()[1].state.message, QueueMessages::savedAlready);
    EXPECT_EQ(utf8(sheet.message()), Run::rejectedLater);
    EXPECT_EQ(owned->reviewList()->rowLine(1)->status->text(),
              QStringLiteral("Rejected: ") + QString::fromUtf8(QueueMessages::savedAlready.data()));
    EXPECT_TRUE(sheet.preview()->rows()[2].selected) << "unattempted rows keep their selection";
}

TEST_F(BatchSubmissionRunTest, ThirtyTwoUnfinishedJobsEndTheRunBeforeALinkAndChangeNoRow) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 32; ++i) rows.push_back(heldRow("held-" + std::to_string(i), State::waiting));
    writeRows(rows);
    start();
    ASSERT_EQ(model->state().activeJobs.size(), 32u);
    BatchDownloadSheet& sheet = previewOf("http://127.0.0.1:9/a.mp4\nhttp://127.0.0.1:9/b.mp4");
    click(button("batch-submit"));
    waitForRunEnd(sheet);
    EXPECT_EQ(utf8(sheet.message()), Run::capacity);
    EXPECT_EQ(states(), (std::vector<Case>{Case::ready, Case::ready}));
    EXPECT_EQ(sheet.preview()->selectedCount(), 2u);
    EXPECT_EQ(button("batch-close")->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(button("batch-edit")->isVisible());
    EXPECT_EQ(button("batch-submit")->text(), QStringLiteral("Download selected"));
    EXPECT_EQ(model->queue()->list().size(), 32u);
}

// The queue's refusal of a full library carries the same code as the 32
// unfinished jobs; the run tells the two apart and returns the row either
// way, so nothing counts as attempted.
TEST_F(BatchSubmissionRunTest, TheLibraryLimitIsReportedWithItsOwnSentenceAndReturnsTheRow) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 512; ++i) rows.push_back(heldRow("done-" + std::to_string(i), State::error));
    writeRows(rows);
    start();
    ASSERT_EQ(model->queue()->list().size(), 512u);
    EXPECT_TRUE(BatchSubmissionRun::libraryLimitReached(*model->queue()));
    // Loopback links on a closed port: nothing may leave the machine.
    BatchDownloadSheet& sheet = previewOf("http://127.0.0.1:9/a.mp4\nhttp://127.0.0.1:9/b.mp4");
    click(button("batch-submit"));
    waitForRunEnd(sheet);
    EXPECT_EQ(model->state().lastSubmissionCode, "queueFull");
    EXPECT_EQ(model->state().status, QueueMessages::libraryFull);
    EXPECT_EQ(utf8(sheet.message()), Run::libraryLimit);
    EXPECT_EQ(states(), (std::vector<Case>{Case::ready, Case::ready}));
    EXPECT_EQ(sheet.preview()->selectedCount(), 2u);
    EXPECT_FALSE(sheet.inputLocked()) << "a returned row is no attempt";
    EXPECT_EQ(button("batch-submit")->text(), QStringLiteral("Download selected"));

    // 32 unfinished among the 512: the unfinished limit is the one named.
    rows.clear();
    for (int i = 0; i < 480; ++i) rows.push_back(heldRow("done-" + std::to_string(i), State::error));
    for (int i = 0; i < 32; ++i) rows.push_back(heldRow("held-" + std::to_string(i), State::waiting));
    owned.reset();
    model.reset();
    services.reset();
    writeRows(rows);
    start();
    EXPECT_FALSE(BatchSubmissionRun::libraryLimitReached(*model->queue()));
}

// A model that is busy when the run comes to a link (another link of the
// application being submitted) is reported with its own sentence, and the
// row waits, ready and selected, for Continue.
TEST_F(BatchSubmissionRunTest, ABusyModelReturnsTheRowWithItsOwnSentence) {
    start();
    BatchDownloadSheet& sheet = previewOf("https://media.example/a.zip\nhttps://media.example/b.zip", true);
    // A status line left over from an earlier command must not become the
    // row's refusal.
    model->copyString("x", "the word");
    sheet.submitSelected();
    // Before the run reaches its first link, another view submits one.
    PastedLinkChoices later;
    later.downloadLater = true;
    bool other = false;
    model->enqueuePastedURL("https://media.example/elsewhere.zip", later, [&](bool ok) { other = ok; });
    ASSERT_TRUE(model->state().isSubmittingURL);
    const auto busy = model->submissionBusyMessage();
    ASSERT_TRUE(busy);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting(); }));
    EXPECT_EQ(utf8(sheet.message()), *busy);
    EXPECT_EQ(states(), (std::vector<Case>{Case::ready, Case::ready}));
    EXPECT_EQ(sheet.preview()->selectedCount(), 2u);
    ASSERT_TRUE(waitUntil([&] { return !model->state().isSubmittingURL; }));
    EXPECT_TRUE(other);

    click(button("batch-submit"));
    waitForRunEnd(sheet);
    EXPECT_EQ(states(), (std::vector<Case>{Case::queued, Case::queued}));
    EXPECT_EQ(model->submissionBusyMessage(), std::nullopt);
}

// The sheet goes while a link is in flight: the model records the answer,
// the sheet is never touched again and no further link is sent.
TEST_F(BatchSubmissionRunTest, AnAnswerAfterTheSheetWentNeverTouchesIt) {
    start();
    BatchDownloadSheet& sheet = previewOf(
        "https://media.example/a.zip\nhttps://media.example/b.zip\nhttps://media.example/c.zip", true);
    bool escapeRefused = false;
    onceSubmitting(sheet, [&] {
        // Escape is refused while the run goes; the window's own end is not.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        escapeRefused = sheet.isOpen();
        sheet.accept();
    });
    click(button("batch-submit"));
    ASSERT_TRUE(waitUntil([&] { return !sheet.isOpen(); }));
    EXPECT_TRUE(escapeRefused);
    ASSERT_TRUE(waitUntil([&] { return !model->state().isSubmittingURL; }));
    QTest::qWait(100);
    EXPECT_EQ(states(), (std::vector<Case>{Case::submitting, Case::ready, Case::ready}));
    EXPECT_EQ(model->queue()->list().size(), 1u);
    EXPECT_EQ(model->state().status, "Saved for later. Choose Start in Saved.");

    // Deleted outright while a link is in flight.
    BatchDownloadSheet& second = previewOf("https://media.example/d.zip\nhttps://media.example/e.zip", true);
    bool deleted = false;
    onceSubmitting(second, [&] {
        owned.reset();
        deleted = true;
    });
    click(button("batch-submit"));
    ASSERT_TRUE(waitUntil([&] { return deleted; }));
    ASSERT_TRUE(waitUntil([&] { return !model->state().isSubmittingURL; }));
    QTest::qWait(100);
    EXPECT_EQ(model->queue()->list().size(), 2u);
}

}  // namespace
}  // namespace tavro
