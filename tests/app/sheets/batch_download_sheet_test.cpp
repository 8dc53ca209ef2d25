// The batch sheet's frame over a real model: pasted previews and their
// refusals, inputs that void the preview and lock once a row was sent, a
// dropped batch, collections read by the real yt-dlp from a local page,
// stale and cancelled reads, and the keyboard.

#include "app/sheets/batch_download_sheet.h"

#include <QSignalSpy>

#include "app/sheets/display_text.h"
#include "core/planning/pasted_download_batch.h"
#include "tests/app/sheets/batch_sheet_fixture.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/silent_listener.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::batchsheet::utf8;
using testkit::waitUntil;
namespace Msg = BatchSheetMessages;
using Mode = BatchDownloadSheet::SourceMode;

std::string lines(int count, const std::string& prefix = "https://media.example/clip-") {
    std::string text;
    for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + ".mp4\n";
    return text;
}

class BatchDownloadSheetTest : public testkit::batchsheet::BatchSheetFixture {};

TEST_F(BatchDownloadSheetTest, PastedTextBecomesAPreviewWithinItsLimits) {
    start();
    BatchDownloadSheet& sheet = open();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Batch downloads"));
    EXPECT_EQ(sheet.minimumSize(), QSize(650, 450));
    EXPECT_GE(sheet.width(), 650);
    EXPECT_GE(sheet.height(), 450);
    EXPECT_EQ(counts(), QString());

    struct Case {
        std::string text;
        bool previews;
        std::string_view message;
    };
    std::string withBlanks;
    for (int i = 0; i < 100; ++i) withBlanks += "\n  https://media.example/" + std::to_string(i) + ".mp4\n\n";
    const std::vector<Case> cases{
        {lines(101), false, Msg::tooManyLinks},
        {"\n\n" + lines(50) + "\n \n" + lines(51, "https://other.example/v") + "\n", false, Msg::tooManyLinks},
        {"   \n\t\n  ", false, Msg::noLinks},
        {"", false, Msg::noLinks},
        {withBlanks, true, Msg::previewMade},
        {"not a link\nhttps://media.example/a.mp4\nhttps://media.example/a.mp4", true, Msg::previewMade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        if (sheet.preview()) click(button("batch-edit"));
        paste(c.text);
        EXPECT_EQ(sheet.draft(), c.text);
        click(button("batch-preview"));
        EXPECT_EQ(sheet.preview().has_value(), c.previews);
        EXPECT_EQ(utf8(feedback()), c.message);
    }
    // The last preview: an invalid line, a ready link and its duplicate.
    ASSERT_TRUE(sheet.preview());
    EXPECT_EQ(counts(), QStringLiteral("1 selected \u00B7 3 shown \u00B7 0 accepted"));
    EXPECT_FALSE(find<QPlainTextEdit>(QStringLiteral("batch-links"))->isVisible());
    EXPECT_TRUE(button("batch-submit")->isVisible());
    EXPECT_EQ(button("batch-submit")->text(), QStringLiteral("Download selected"));
    EXPECT_EQ(button("batch-close")->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(model->queue()->list().empty()) << "a preview submits nothing";

    // Edit links shows the editor again with the text as it was.
    click(button("batch-edit"));
    EXPECT_FALSE(sheet.preview());
    EXPECT_EQ(feedback(), QString());
    EXPECT_EQ(utf8(find<QPlainTextEdit>(QStringLiteral("batch-links"))->toPlainText()), cases.back().text);
}

TEST_F(BatchDownloadSheetTest, InputChangesVoidThePreviewAndAnAttemptLocksThem) {
    start();
    BatchDownloadSheet& sheet = open();
    paste("https://media.example/a.mp4\nhttps://media.example/b.mp4");
    click(button("batch-preview"));
    ASSERT_TRUE(sheet.preview());
    const std::string revision = sheet.inputRevision();

    // Choosing what is already chosen keeps the preview.
    QPushButton* downloadNow = button("batch-download-now");
    QPushButton* saveLater = button("batch-save-later");
    click(downloadNow);
    sheet.chooseSource(Mode::paste);
    EXPECT_TRUE(sheet.preview());
    EXPECT_EQ(sheet.inputRevision(), revision);

    // The other choice discards it; the text stays in the editor.
    click(saveLater);
    EXPECT_TRUE(sheet.downloadLater());
    EXPECT_FALSE(sheet.preview());
    EXPECT_NE(sheet.inputRevision(), revision);
    EXPECT_EQ(sheet.draft(), "https://media.example/a.mp4\nhttps://media.example/b.mp4");
    click(button("batch-preview"));
    EXPECT_EQ(button("batch-submit")->text(), QStringLiteral("Save selected for later"));

    // Switching the source discards it and keeps both texts.
    QToolButton* collection = nullptr;
    for (auto* b : sheet.findChildren<QToolButton*>())
        if (b->accessibleName() == QStringLiteral("Playlist or channel")) collection = b;
    ASSERT_NE(collection, nullptr);
    click(collection);
    EXPECT_EQ(sheet.sourceMode(), Mode::collection);
    EXPECT_FALSE(sheet.preview());
    EXPECT_TRUE(collection->isChecked());
    sheet.chooseSource(Mode::paste);
    click(button("batch-preview"));
    ASSERT_TRUE(sheet.preview());

    // Once a row was attempted nothing of the input moves any more.
    sheet.changePreview([](PastedDownloadBatch& batch) {
        const auto row = batch.beginNextSelected();
        batch.complete(row->id, "refused");
    });
    ASSERT_TRUE(sheet.inputLocked());
    const auto locked = *sheet.preview();
    sheet.setDraft("https://media.example/c.mp4");
    sheet.setDownloadLater(false);
    sheet.chooseSource(Mode::collection);
    sheet.setCollectionURL("https://media.example/list");
    sheet.makePreview();
    sheet.readCollection();
    EXPECT_EQ(*sheet.preview(), locked);
    EXPECT_EQ(sheet.draft(), "https://media.example/a.mp4\nhttps://media.example/b.mp4");
    EXPECT_TRUE(sheet.downloadLater());
    EXPECT_EQ(sheet.sourceMode(), Mode::paste);
    EXPECT_EQ(sheet.collectionURL(), "");
    EXPECT_FALSE(sheet.isReadingCollection());
}

TEST_F(BatchDownloadSheetTest, AnAttemptedPreviewLocksTheFaceAndHidesTheEditButton) {
    start();
    BatchDownloadSheet& sheet = open();
    paste("https://media.example/a.mp4\nhttps://media.example/b.mp4");
    click(button("batch-preview"));
    sheet.changePreview([](PastedDownloadBatch& batch) {
        const auto row = batch.beginNextSelected();
        batch.complete(row->id, std::nullopt);
    });
    EXPECT_FALSE(button("batch-edit")->isVisible());
    EXPECT_EQ(button("batch-close")->text(), QStringLiteral("Close"));
    EXPECT_EQ(button("batch-submit")->text(), QStringLiteral("Continue selected"));
    EXPECT_EQ(counts(), QStringLiteral("1 selected \u00B7 2 shown \u00B7 1 accepted"));
    for (auto* b : sheet.findChildren<QToolButton*>()) {
        if (b->accessibleName() == QStringLiteral("Paste links")) {
            EXPECT_FALSE(b->isEnabled());
        }
    }
    sheet.setDraft("https://media.example/other.mp4");
    EXPECT_EQ(sheet.preview()->queuedCount(), 1u);
}

TEST_F(BatchDownloadSheetTest, ADroppedBatchOpensOnItsReview) {
    start();
    BatchDownloadSheet& sheet =
        open(PastedDownloadBatch("https://media.example/z.mp4\nhttps://media.example/a.m3u8"));
    ASSERT_TRUE(sheet.preview());
    EXPECT_EQ(utf8(feedback()), Msg::dropped);
    EXPECT_EQ(counts(), QStringLiteral("2 selected \u00B7 2 shown \u00B7 0 accepted"));
    EXPECT_TRUE(sheet.reviewList()->isVisible());
    click(button("batch-edit"));
    EXPECT_EQ(utf8(find<QPlainTextEdit>(QStringLiteral("batch-links"))->toPlainText()),
              "https://media.example/z.mp4\nhttps://media.example/a.m3u8");
    EXPECT_EQ(feedback(), QString());
}

// The real yt-dlp reads a local page of several videos as a list.
TEST_F(BatchDownloadSheetTest, ACollectionIsReadFromALocalPageThroughYtDlp) {
    testkit::TempFolder site{"tavro-batch-site"};
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) testkit::writeFile(site / name, "not media");
    testkit::writeFile(site / "list.html",
                       "<!DOCTYPE html><html><head><title>Clips</title></head><body>\n"
                       "<video controls><source src=\"a.mp4\" type=\"video/mp4\"></video>\n"
                       "<video controls><source src=\"b.mp4\" type=\"video/mp4\"></video>\n"
                       "<video controls><source src=\"c.mp4\" type=\"video/mp4\"></video>\n</body></html>\n");
    testkit::NginxServer nginx(testkit::NginxOptions{.root = site.path(), .mediaTypes = true});
    start();
    BatchDownloadSheet& sheet = open();
    sheet.chooseSource(Mode::collection);

    // White space around the link is trimmed; white space alone starts nothing.
    auto* field = find<QLineEdit>(QStringLiteral("collection-url"));
    QTest::keyClicks(field, QStringLiteral("   "));
    EXPECT_FALSE(button("batch-preview-collection")->isEnabled());
    sheet.readCollection();
    EXPECT_FALSE(sheet.isReadingCollection());
    QTest::keyClicks(field, QString::fromStdString(nginx.url("/list.html")) + QStringLiteral("  "));
    // Return belongs to "Preview collection".
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(sheet.isReadingCollection());
    EXPECT_EQ(button("batch-preview-collection")->text(), QStringLiteral("Reading collection\u2026"));
    ASSERT_TRUE(waitUntil([&] { return !sheet.isReadingCollection(); }));
    ASSERT_TRUE(sheet.preview()) << utf8(feedback());
    EXPECT_EQ(utf8(feedback()), "3" + std::string(Msg::videosLoaded));
    std::vector<std::string> urls;
    for (const auto& row : sheet.preview()->rows()) urls.push_back(row.url);
    EXPECT_EQ(urls, (std::vector<std::string>{nginx.url("/a.mp4"), nginx.url("/b.mp4"), nginx.url("/c.mp4")}));
    EXPECT_EQ(sheet.collectionTitles().size(), 3u);
    EXPECT_EQ(button("batch-edit")->text(), QStringLiteral("Clear preview"));
    EXPECT_TRUE(model->queue()->list().empty()) << "a collection preview submits nothing";

    // A read whose inputs changed meanwhile is dropped without a word.
    click(button("batch-edit"));
    sheet.readCollection();
    ASSERT_TRUE(sheet.isReadingCollection());
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_TRUE(sheet.isReadingCollection()) << "the read goes on";
    ASSERT_TRUE(waitUntil([&] { return !sheet.isReadingCollection(); }));
    EXPECT_FALSE(sheet.preview());
    EXPECT_EQ(feedback(), QString());
    EXPECT_TRUE(sheet.collectionTitles().empty());
}

TEST_F(BatchDownloadSheetTest, ACollectionFailureIsShownRedacted) {
    testkit::TempFolder site{"tavro-batch-empty"};
    testkit::writeFile(site / "plain.html", "<html><body>nothing here</body></html>");
    testkit::NginxServer nginx(testkit::NginxOptions{.root = site.path(), .mediaTypes = true});
    start();
    BatchDownloadSheet& sheet = open();
    sheet.chooseSource(Mode::collection);
    sheet.setCollectionURL(nginx.url("/plain.html?token=hunter2secret"));
    sheet.readCollection();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isReadingCollection(); }));
    EXPECT_FALSE(sheet.preview());
    EXPECT_FALSE(feedback().isEmpty());
    EXPECT_FALSE(feedback().contains(QStringLiteral("hunter2secret"))) << utf8(feedback());
    EXPECT_EQ(feedback(), DisplayText::text(feedback()));

    // The queue's own refusal of a text that is no link arrives the same way.
    sheet.setCollectionURL("no link at all");
    sheet.readCollection();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isReadingCollection(); }));
    EXPECT_EQ(utf8(feedback()), "A collection preview is already running, or its URL is invalid.");
}

// Closing, and deleting, the sheet while yt-dlp waits on a server that never
// answers: the read is cancelled, the queue's slot comes free and nothing of
// the outcome touches the sheet.
TEST_F(BatchDownloadSheetTest, ClosingTheSheetCancelsTheReadAndDropsItsOutcome) {
    testkit::SilentListener silent;
    start();
    const std::string link = "http://127.0.0.1:" + std::to_string(silent.port()) + "/list";
    BatchDownloadSheet& sheet = open();
    sheet.chooseSource(Mode::collection);
    sheet.setCollectionURL(link);
    sheet.readCollection();
    ASSERT_TRUE(silent.connectionArrived(60s));
    const std::string revision = sheet.inputRevision();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_NE(sheet.inputRevision(), revision);
    // The queue takes the next preview once the cancelled one has ended.
    ASSERT_TRUE(waitUntil([&] {
        std::stop_source stopped;
        stopped.request_stop();
        try {
            model->queue()->collectionPreview("http://127.0.0.1:9/list", stopped.get_token());
            return true;
        } catch (const EngineError& error) {
            return error.message() != "A collection preview is already running, or its URL is invalid.";
        } catch (...) {
            return true;
        }
    }));
    QTest::qWait(50);
    EXPECT_FALSE(sheet.preview());
    EXPECT_EQ(feedback(), QString());

    // Deleted during a read: the worker is stopped and waited for.
    BatchDownloadSheet& second = open();
    second.chooseSource(Mode::collection);
    second.setCollectionURL(link);
    second.readCollection();
    ASSERT_TRUE(second.isReadingCollection());
    QTest::qWait(100);
    owned.reset();
    QTest::qWait(50);
}

TEST_F(BatchDownloadSheetTest, EscapeClosesOnlyWhileNoRunIsGoing) {
    start();
    BatchDownloadSheet& sheet = open();
    paste("https://media.example/a.mp4");
    click(button("batch-preview"));
    sheet.setSubmitting(true);
    QSignalSpy refused(&sheet, &SheetDialog::dismissRefused);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isOpen());
    EXPECT_EQ(refused.count(), 1);
    EXPECT_FALSE(button("batch-close")->isEnabled());
    EXPECT_TRUE(button("batch-stop")->isVisible());
    sheet.setSubmitting(false);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isOpen());
}

}  // namespace
}  // namespace tavro
