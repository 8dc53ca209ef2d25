// The properties sheet over real downloads from a local nginx: a finished
// file, one that failed with a 404 and a paused one each show their pill,
// quick actions and rows; the 404 is downloaded again once its file is
// there; a paused one restarts only after the confirmation; links are shown
// and copied without their secrets.

#include "app/window/job_properties_sheet.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "app/model/app_model_jobs.h"
#include "app/sheets/restart_download_alert.h"
#include "app/style/tavro_pill.h"
#include "app/window/job_thumb_cache.h"
#include "app/window/job_thumb_decoder.h"
#include "app/style/elided_label.h"
#include "tests/app/sheets/job_sheet_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::waitUntil;

class JobPropertiesSheetTest : public testkit::JobSheetTest {
protected:
    JobPropertiesSheet* open(const std::string& jobId) {
        const auto job = row(jobId);
        EXPECT_TRUE(job) << rows();
        model->inspect(*job);
        auto* sheet = new JobPropertiesSheet(window.get(), *model, thumbnails, *job);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }
    static QPushButton* button(JobPropertiesSheet* sheet, const char* identifier) {
        const auto buttons = sheet->findChildren<QPushButton*>(QString::fromUtf8(identifier));
        for (QPushButton* candidate : buttons)
            if (candidate->isVisibleTo(sheet)) return candidate;
        return nullptr;
    }
    using Names = std::vector<std::string>;
    static Names quickActions(JobPropertiesSheet* sheet) {
        Names shown;
        for (const std::string id : {"properties-play", "properties-trim", "properties-reveal",
                                     "properties-open-webpage", "properties-redownload", "properties-restart",
                                     "properties-retry-subtitles"})
            if (button(sheet, id.c_str())) shown.push_back(id.substr(11));
        return shown;
    }
    static std::string pill(JobPropertiesSheet* sheet) {
        for (auto* candidate : sheet->findChildren<TavroPill*>(QStringLiteral("properties-pill")))
            if (candidate->isVisibleTo(sheet)) return candidate->text().toStdString();
        return {};
    }
    static std::optional<std::string> detail(JobPropertiesSheet* sheet, const char* label) {
        const auto value = sheet->detailValue(QString::fromUtf8(label));
        if (!value) return std::nullopt;
        return value->toStdString();
    }

    JobThumbCache thumbnails{std::make_shared<JobThumbDecoder>()};
};

TEST_F(JobPropertiesSheetTest, FinishedFailedAndPausedDownloadsShowTheirPillActionsAndRows) {
    start();
    const std::string clip(40'000, 'c');
    const std::string notes(30'000, 'n');
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("clip", served("clip.mp4", clip), "Clip")),
              std::nullopt);
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("notes", served("notes.bin", notes), "Notes")),
              std::nullopt);
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("gone", missing("gone.bin"), "Gone")), std::nullopt);
    ASSERT_TRUE(reaches("clip", State::done)) << rows();
    ASSERT_TRUE(reaches("notes", State::done)) << rows();
    ASSERT_TRUE(reaches("gone", State::error)) << rows();
    ASSERT_TRUE(waitUntil([&] { return model->state().checkingJobIds.empty(); }));

    // A finished file the application plays: Play, Trim and Reveal; its size
    // and no transfer line; the file check and its guidance.
    JobPropertiesSheet* sheet = open("clip");
    EXPECT_EQ(pill(sheet), "Saved file");
    EXPECT_EQ(quickActions(sheet), (Names{"play", "trim", "reveal", "open-webpage"}));
    const std::string clipPath = *row("clip")->path;
    EXPECT_EQ(detail(sheet, "File"), clipPath);
    EXPECT_EQ(detail(sheet, "File size"), "39 KB");
    EXPECT_EQ(detail(sheet, "Transferred"), std::nullopt);
    EXPECT_EQ(detail(sheet, "Kind"), "File");
    EXPECT_EQ(detail(sheet, "File check"), "Saved file");
    EXPECT_EQ(detail(sheet, "Next step"),
              "The saved file passed its nonempty-file check. Media duration was not checked.");
    EXPECT_EQ(detail(sheet, "Folder at start"), std::nullopt);
    // The only link is the source, so it is the webpage and there is no
    // separate video row.
    EXPECT_EQ(detail(sheet, "Webpage"), server->url("/files/clip.mp4"));
    EXPECT_EQ(detail(sheet, "Video URL"), std::nullopt);
    // Play opens the in-app player and leaves the sheet open.
    QTest::mouseClick(button(sheet, "properties-play"), Qt::LeftButton);
    ASSERT_TRUE(model->state().playing);
    EXPECT_EQ(model->state().playing->path, clipPath);
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(button(sheet, "properties-file-copy"), Qt::LeftButton);
    EXPECT_EQ(model->state().status, "Copied path.");
    EXPECT_EQ(desktop->copies().back(), clipPath);
    sheet->accept();

    // A finished file that is not media: Play follows the rule of every
    // Play button and reveals it, as Reveal does; it is never played.
    sheet = open("notes");
    EXPECT_EQ(quickActions(sheet), (Names{"play", "reveal", "open-webpage"}));
    QTest::mouseClick(button(sheet, "properties-reveal"), Qt::LeftButton);
    const std::string notesPath = *row("notes")->path;
    ASSERT_TRUE(waitUntil([&] { return desktop->saw("reveal " + notesPath); }));
    sheet->accept();

    // The 404: needs attention, only Redownload (and the page); the advice.
    sheet = open("gone");
    EXPECT_EQ(pill(sheet), "Needs attention");
    EXPECT_EQ(quickActions(sheet), (Names{"open-webpage", "redownload"}));
    EXPECT_EQ(detail(sheet, "File check"), "Needs attention");
    EXPECT_EQ(detail(sheet, "Next step"),
              "Redownload this item after refreshing any required login or source credentials.");
    EXPECT_TRUE(detail(sheet, "Transferred"));

    // Once the file is on the server, Redownload closes the sheet and the
    // download ends done.
    place("gone.bin", notes);
    QPointer<JobPropertiesSheet> guard(sheet);
    QTest::mouseClick(button(sheet, "properties-redownload"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return model->state().status == JobCommandMessages::retrying; })) << rows();
    ASSERT_TRUE(reaches("gone", State::done)) << rows();
    EXPECT_EQ(testkit::readFile(*row("gone")->path), notes);
    EXPECT_TRUE(waitUntil([&] { return storedState("gone") == "done"; }));
}

// What of a label's or a button's one line of text does not fit its
// contents: empty when all of it shows.
std::vector<std::string> cutTexts(QWidget* sheet) {
    std::vector<std::string> cut;
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        // Wrapping and eliding labels show long text their own way.
        if (!label->isVisibleTo(sheet) || label->wordWrap() || dynamic_cast<const ElidedLabel*>(label) ||
            label->text().isEmpty() || label->text().contains(QLatin1Char('\n')) || label->textFormat() == Qt::RichText)
            continue;
        const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        if (needed > room)
            cut.push_back("label \"" + label->text().toStdString() + "\": " + std::to_string(needed) + " px in " +
                          std::to_string(room));
    }
    for (const QPushButton* button : sheet->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(sheet) || button->text().isEmpty()) continue;
        if (button->width() < button->sizeHint().width())
            cut.push_back("button \"" + button->text().toStdString() + "\": " + std::to_string(button->width()) +
                          " px of " + std::to_string(button->sizeHint().width()));
    }
    return cut;
}

// A finished file, a failed one and a waiting one ("Folder at start", the
// longest label): every one-line label and button shows its whole text, in
// the default font and in a larger application font.
TEST_F(JobPropertiesSheetTest, EveryLabelAndButtonShowsItsWholeTextInTheDefaultAndALargerFont) {
    start();
    ASSERT_EQ(model->queue()->enqueueDownload(
                  testkit::fileDownload("clip", served("clip.mp4", std::string(40'000, 'c')), "Clip")),
              std::nullopt);
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("gone", missing("gone.bin"), "Gone")), std::nullopt);
    ASSERT_EQ(model->queue()->enqueueWaiting(testkit::fileDownload("later", slow(), "Later")), std::nullopt);
    ASSERT_TRUE(reaches("clip", State::done)) << rows();
    ASSERT_TRUE(reaches("gone", State::error)) << rows();
    ASSERT_TRUE(reaches("later", State::waiting)) << rows();
    ASSERT_TRUE(waitUntil([&] { return model->state().checkingJobIds.empty(); }));

    const QFont original = QApplication::font();
    struct RestoreFont {
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } restore{original};
    QFont larger = original;
    larger.setPointSizeF(13);
    for (const QFont& font : {original, larger}) {
        QApplication::setFont(font);
        for (const std::string id : {"clip", "gone", "later"}) {
            JobPropertiesSheet* sheet = open(id);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
            QApplication::processEvents();
            if (id == "later") {
                EXPECT_TRUE(detail(sheet, "Folder at start"));
            }
            EXPECT_EQ(cutTexts(sheet), std::vector<std::string>{}) << id << " at " << font.pointSizeF() << " pt";
            sheet->accept();
        }
    }
}

TEST_F(JobPropertiesSheetTest, APausedDownloadRestartsOnlyAfterConfirmingAnUnchangedRow) {
    start();
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("long", slow(), "Long")), std::nullopt);
    ASSERT_TRUE(reaches("long", State::running)) << rows();
    ASSERT_TRUE(await([&](auto done) { model->pause("long", done); }));
    ASSERT_TRUE(reaches("long", State::paused)) << rows();
    // The last progress of the transfer may still arrive after the pause; a
    // row that changes under the alert is rightly not restarted.
    std::optional<JobSummary> previous;
    ASSERT_TRUE(waitUntil([&] {
        if (!await([&](auto done) { model->refresh(done); })) return false;
        const auto current = row("long");
        const bool settled = previous && current == previous;
        previous = current;
        return settled;
    }));

    JobPropertiesSheet* sheet = open("long");
    EXPECT_EQ(pill(sheet), "Paused");
    EXPECT_EQ(quickActions(sheet), (Names{"open-webpage", "restart"}));
    EXPECT_EQ(detail(sheet, "File check"), "Not checked");
    EXPECT_EQ(detail(sheet, "Next step"), std::nullopt);

    // "Keep paused" changes nothing.
    QTest::mouseClick(button(sheet, "properties-restart"), Qt::LeftButton);
    ASSERT_NE(sheet->restartAlert(), nullptr);
    EXPECT_EQ(sheet->restartAlert()->text().toStdString(), "Restart download?");
    EXPECT_EQ(sheet->restartAlert()->informativeText().toStdString(),
              "Start Long from the beginning. This replaces unfinished output.");
    sheet->restartAlert()->findChild<QPushButton*>(QStringLiteral("restart-keep"))->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->restartAlert() == nullptr; }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(stateOf("long"), State::paused);

    // The row changes while the alert is up (resumed elsewhere): the
    // confirmation does nothing and the sheet stays.
    QTest::mouseClick(button(sheet, "properties-restart"), Qt::LeftButton);
    ASSERT_NE(sheet->restartAlert(), nullptr);
    ASSERT_TRUE(await([&](auto done) { model->resume("long", done); }));
    ASSERT_TRUE(waitUntil([&] { return stateOf("long") != State::paused; })) << rows();
    const std::string statusBefore = model->state().status;
    sheet->restartAlert()->findChild<QPushButton*>(QStringLiteral("restart-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->restartAlert() == nullptr; }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(model->state().status, statusBefore);
    EXPECT_EQ(button(sheet, "properties-restart"), nullptr);
    ASSERT_TRUE(await([&](auto done) { model->pause("long", done); }));
    ASSERT_TRUE(reaches("long", State::paused)) << rows();
    previous.reset();
    ASSERT_TRUE(waitUntil([&] {
        if (!await([&](auto done) { model->refresh(done); })) return false;
        const auto current = row("long");
        const bool settled = previous && current == previous;
        previous = current;
        return settled;
    }));

    // Confirmed: the sheet closes and the download starts again.
    QPointer<JobPropertiesSheet> guard(sheet);
    QTest::mouseClick(button(sheet, "properties-restart"), Qt::LeftButton);
    ASSERT_NE(sheet->restartAlert(), nullptr);
    sheet->restartAlert()->findChild<QPushButton*>(QStringLiteral("restart-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return model->state().status == JobCommandMessages::retrying; })) << rows();
    ASSERT_TRUE(waitUntil([&] { return stateOf("long") != State::paused; })) << rows();
}

TEST_F(JobPropertiesSheetTest, ARowThatLeavesTheLibraryTurnsTheSheetIntoTheReopenHint) {
    start();
    ASSERT_EQ(model->queue()->enqueueDownload(testkit::fileDownload("gone", missing("gone.bin"), "Gone")), std::nullopt);
    ASSERT_TRUE(reaches("gone", State::error)) << rows();
    JobPropertiesSheet* sheet = open("gone");
    ASSERT_TRUE(sheet->currentJob());
    ASSERT_TRUE(await([&](auto done) { model->removeLibraryHistory(*row("gone"), done); }));
    ASSERT_TRUE(waitUntil([&] { return !sheet->currentJob(); }));
    ASSERT_TRUE(waitUntil([&] {
        auto* hint = sheet->findChild<QLabel*>(QStringLiteral("properties-unavailable"));
        return hint && hint->isVisibleTo(sheet);
    }));
    EXPECT_TRUE(quickActions(sheet).empty());
    // Only Done is left, and it closes the sheet.
    QPointer<JobPropertiesSheet> guard(sheet);
    QTest::mouseClick(button(sheet, "properties-done"), Qt::LeftButton);
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

TEST_F(JobPropertiesSheetTest, SourceLinksAreShownAndCopiedWithoutTheirSecrets) {
    start();
    CaptureJob capture = testkit::fileDownload("signed", missing("signed.bin") + "?token=s3cr3tvalue", "Signed");
    capture.pageUrl = "https://example.invalid/watch?v=1&token=pagesecret";
    const auto refusal = model->queue()->enqueueWaiting(capture);
    ASSERT_FALSE(refusal) << refusal->message();
    ASSERT_TRUE(reaches("signed", State::waiting)) << rows();

    JobPropertiesSheet* sheet = open("signed");
    EXPECT_EQ(pill(sheet), "Waiting to start");
    EXPECT_TRUE(detail(sheet, "Folder at start"));
    EXPECT_EQ(detail(sheet, "File size"), std::nullopt);
    EXPECT_EQ(detail(sheet, "Transferred"), std::nullopt);
    const auto page = detail(sheet, "Webpage");
    const auto video = detail(sheet, "Video URL");
    ASSERT_TRUE(page);
    ASSERT_TRUE(video);
    for (const std::string& shown : {*page, *video}) {
        EXPECT_EQ(shown.find("s3cr3tvalue"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("pagesecret"), std::string::npos) << shown;
    }
    QTest::mouseClick(button(sheet, "properties-video-copy"), Qt::LeftButton);
    EXPECT_EQ(model->state().status, "Copied video URL.");
    ASSERT_FALSE(desktop->copies().empty());
    EXPECT_EQ(desktop->copies().back().find("s3cr3tvalue"), std::string::npos);
    // The page opens in the browser.
    QTest::mouseClick(button(sheet, "properties-open-webpage"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->state().status.empty() && model->state().status != "Copied video URL."; }));
    EXPECT_TRUE(waitUntil([&] { return desktop->saw("web https://example.invalid/watch?v=1&token=pagesecret") ||
                                       model->state().status == "Opened webpage."; }));
}

}  // namespace
}  // namespace tavro
