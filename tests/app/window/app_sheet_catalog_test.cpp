// The windows with the application's own sheets installed, as the program
// runs them: a link typed into the window's field is reviewed in the real
// review sheet and downloads from a local nginx; a drop of several links
// and the Batch… button open the real batch sheet, where links pasted
// together all download.

#include "app/window/app_sheet_catalog.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <set>
#include <sstream>

#include "app/model/app_services.h"
#include "app/sheets/batch_download_sheet.h"
#include "app/sheets/batch_review_list.h"
#include "app/sheets/download_controls_sheet.h"
#include "app/sheets/download_organization_sheet.h"
#include "app/sheets/download_review_sheet.h"
#include "app/sheets/library_actions_sheet.h"
#include "app/sheets/saved_downloads_sheet.h"
#include "app/sheets/scheduled_start_sheet.h"
#include "app/sheets/subscriptions_sheet.h"
#include "app/window/job_properties_sheet.h"
#include "app/window/app_scenes.h"
#include "app/window/download_organization_draft.h"
#include "app/window/link_drop_target.h"
#include "app/window/link_intake.h"
#include "app/window/workspace_footer.h"
#include "tests/app/window/window_test_model.h"
#include "tests/support/nginx_server.h"
#include "tests/support/patterned_bytes.h"
#include "tests/support/temp_folder.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::waitUntil;

template <typename Sheet>
Sheet* shownSheet(QWidget& window) {
    for (Sheet* sheet : window.findChildren<Sheet*>()) {
        if (sheet->isVisible()) return sheet;
    }
    return nullptr;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AppSheetCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = &harness.start();
        scenes = std::make_unique<AppScenes>(*model, harness.services().settingsStore());
        installAppSheets(*scenes, *model);
        scenes->showMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    void TearDown() override { scenes.reset(); }

    MainWindow& window() { return scenes->mainWindow(); }
    LinkIntake& intake() { return *window().linkIntake(); }

    testkit::WindowTestModel harness{"tavro-sheet-catalog"};
    AppModel* model = nullptr;
    std::unique_ptr<AppScenes> scenes;
};

TEST_F(AppSheetCatalogTest, ALinkTypedIntoTheWindowIsReviewedWithItsSizeAndDownloads) {
    testkit::TempFolder www{"tavro-catalog-www"};
    const std::string bytes = testkit::patternedBytes(300 * 1024, 7);
    testkit::placeFile(www.path() / "archive.zip", bytes);
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    const std::string link = nginx.url("/archive.zip");

    QTest::keyClicks(intake().linkField(), QString::fromStdString(link));
    EXPECT_EQ(window().viewState().paste, link);
    ASSERT_TRUE(intake().downloadButton()->isVisible());
    ASSERT_TRUE(intake().downloadButton()->isEnabled());
    QTest::mouseClick(intake().downloadButton(), Qt::LeftButton);

    DownloadReviewSheet* sheet = nullptr;
    ASSERT_TRUE(window().viewState().reviewingDownload.has_value()) << model->state().status;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<DownloadReviewSheet>(window())) != nullptr; }));
    EXPECT_EQ(sheet->url(), link);
    EXPECT_TRUE(sheet->isModal());
    auto* size = sheet->findChild<QLabel*>(QStringLiteral("review-size-status"));
    ASSERT_NE(size, nullptr);
    ASSERT_TRUE(waitUntil([&] { return size->text().startsWith(QStringLiteral("Reported file size: ")); }))
        << size->text().toStdString();

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("review-primary")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shownSheet<DownloadReviewSheet>(window()) == nullptr; }));
    EXPECT_TRUE(intake().linkField()->text().isEmpty());
    EXPECT_EQ(window().viewState().paste, "");
    EXPECT_EQ(model->state().mainTab, MainTab::downloading);

    std::optional<JobSummary> done;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const JobSummary& job : model->queue()->localSnapshot().jobs) {
                if (job.state == JobSummary::State::done && job.path) done = job;
            }
            return done.has_value();
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(readAll(*done->path), bytes);
}

TEST_F(AppSheetCatalogTest, DroppedLinksAndTheBatchButtonOpenTheBatchSheet) {
    QTest::mouseClick(intake().batchButton(), Qt::LeftButton);
    BatchDownloadSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<BatchDownloadSheet>(window())) != nullptr; }));
    EXPECT_FALSE(sheet->preview().has_value());
    sheet->reject();
    ASSERT_TRUE(waitUntil([&] { return shownSheet<BatchDownloadSheet>(window()) == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !window().viewState().workspaceReview.has_value(); }));

    auto* target = window().findChild<LinkDropTarget*>(QStringLiteral("download-link-drop"));
    ASSERT_NE(target, nullptr);
    QMimeData links;
    links.setUrls({QUrl(QStringLiteral("http://127.0.0.1:9/one.zip")), QUrl(QStringLiteral("http://127.0.0.1:9/two.zip"))});
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(target->rect().center()), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(target, &drop);
    ASSERT_TRUE(drop.isAccepted());

    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<BatchDownloadSheet>(window())) != nullptr; }));
    ASSERT_TRUE(sheet->preview().has_value());
    ASSERT_EQ(sheet->preview()->rows().size(), 2u);
    EXPECT_EQ(sheet->preview()->rows()[0].url, "http://127.0.0.1:9/one.zip");
    EXPECT_EQ(sheet->preview()->rows()[1].url, "http://127.0.0.1:9/two.zip");
}

TEST_F(AppSheetCatalogTest, SeveralLinksPastedIntoTheWindowsBatchSheetAllDownload) {
    testkit::TempFolder www{"tavro-catalog-batch-www"};
    const std::vector<std::string> names{"one.zip", "two.zip", "three.zip"};
    for (std::size_t i = 0; i < names.size(); ++i)
        testkit::placeFile(www.path() / names[i], testkit::patternedBytes(64 * 1024, static_cast<int>(i) + 1));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    std::string links;
    for (const auto& name : names) links += nginx.url("/" + name) + "\n";

    QTest::mouseClick(intake().batchButton(), Qt::LeftButton);
    BatchDownloadSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<BatchDownloadSheet>(window())) != nullptr; }));
    // Pasted from the clipboard, as a user brings a list of links.
    QGuiApplication::clipboard()->setText(QString::fromStdString(links));
    auto* editor = sheet->findChild<QPlainTextEdit*>(QStringLiteral("batch-links"));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(editor->toPlainText().toStdString(), links);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("batch-preview")), Qt::LeftButton);
    ASSERT_TRUE(sheet->preview().has_value());
    ASSERT_EQ(sheet->preview()->rows().size(), names.size());
    QTest::mouseClick(sheet->reviewList()->selectVisibleButton(), Qt::LeftButton);
    auto* submit = sheet->findChild<QPushButton*>(QStringLiteral("batch-submit"));
    ASSERT_TRUE(submit->isEnabled());
    QTest::mouseClick(submit, Qt::LeftButton);

    const auto downloaded = [&] {
        std::multiset<std::string> contents;
        for (const JobSummary& job : model->state().libraryJobs)
            if (job.state == JobSummary::State::done && job.path) contents.insert(readAll(*job.path));
        return contents;
    };
    ASSERT_TRUE(waitUntil([&] { return downloaded().size() == names.size(); }, std::chrono::seconds(120)))
        << model->state().status;
    std::multiset<std::string> expected;
    for (std::size_t i = 0; i < names.size(); ++i)
        expected.insert(testkit::patternedBytes(64 * 1024, static_cast<int>(i) + 1));
    EXPECT_TRUE(downloaded() == expected) << "the saved files are not the three served ones";
}

TEST_F(AppSheetCatalogTest, JobAndLibrarySheetsOpenFromTheModelAndTheWindow) {
    testkit::TempFolder www{"tavro-catalog-jobs-www"};
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    const auto capture = [&](const std::string& id) {
        CaptureJob job;
        job.jobId = id;
        job.kind = MediaKind::file;
        job.pageTitle = id;
        job.source.url = nginx.url("/" + id + ".bin");
        job.selection = Selection{};
        return job;
    };
    ASSERT_EQ(model->queue()->enqueueWaiting(capture("later")), std::nullopt);
    ASSERT_EQ(model->queue()->enqueueDownload(capture("missing")), std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        return window().savedJobs().size() == 1 && model->state().libraryJobs.size() == 1 &&
               model->state().libraryJobs.front().state == JobSummary::State::error;
    }));
    const JobSummary saved = window().savedJobs().front();
    const JobSummary failed = model->state().libraryJobs.front();

    // The model's inspecting and scheduling present their sheets; closing
    // one clears its value.
    model->inspect(failed);
    JobPropertiesSheet* properties = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (properties = shownSheet<JobPropertiesSheet>(window())) != nullptr; }));
    EXPECT_EQ(properties->job().jobId, "missing");
    properties->accept();
    ASSERT_TRUE(waitUntil([&] { return !model->state().inspecting.has_value(); }));
    model->setScheduling(saved);
    ScheduledStartSheet* schedule = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (schedule = shownSheet<ScheduledStartSheet>(window())) != nullptr; }));
    schedule->reject();
    ASSERT_TRUE(waitUntil([&] { return !model->state().scheduling.has_value(); }));

    // The window's reviews of saved rows and of library items.
    window().requestWorkspaceReview(window().transfersReview(window().savedJobs(), true));
    SavedDownloadsSheet* savedSheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (savedSheet = shownSheet<SavedDownloadsSheet>(window())) != nullptr; }));
    ASSERT_TRUE(savedSheet->preview());
    EXPECT_EQ(savedSheet->shownRows().size(), 1u);
    savedSheet->reject();
    ASSERT_TRUE(waitUntil([&] { return !window().viewState().workspaceReview.has_value(); }));
    window().requestWorkspaceReview(window().libraryReview(model->state().libraryJobs));
    LibraryActionsSheet* librarySheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (librarySheet = shownSheet<LibraryActionsSheet>(window())) != nullptr; }));
    ASSERT_TRUE(librarySheet->preview());
    EXPECT_EQ(librarySheet->preview()->rows().size(), 1u);
}

TEST_F(AppSheetCatalogTest, SubscriptionsOpenTheirSheetAndTheFooterIsUnderTheTabs) {
    EXPECT_NE(window().footerContent()->findChild<WorkspaceFooter*>(), nullptr);
    window().showSubscriptions();
    SubscriptionsSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownSheet<SubscriptionsSheet>(window())) != nullptr; }));
    EXPECT_TRUE(sheet->isCreating());
    // Escape closes it and the window lets go of the request.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !window().viewState().showingSubscriptions; }));
}

TEST_F(AppSheetCatalogTest, TheDownloadControlsAndOrganisationRequestsOpenTheirSheets) {
    // Nothing admitted: the controls sheet opens and says there is nothing
    // to review.
    window().requestWorkspaceReview(window().transfersReview({}, false));
    DownloadControlsSheet* controls = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (controls = shownSheet<DownloadControlsSheet>(window())) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !controls->message().isEmpty(); }));
    controls->reject();
    ASSERT_TRUE(waitUntil([&] { return !window().viewState().workspaceReview.has_value(); }));

    window().requestOrganization(std::make_shared<const DownloadOrganizationDraft>(
        DownloadOrganizationDraft::make(DownloadOrganizationDraft::Purpose::queues, model->state().workspace)));
    DownloadOrganizationSheet* organization = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (organization = shownSheet<DownloadOrganizationSheet>(window())) != nullptr; }));
    QTest::keyClicks(organization->nameField(), QStringLiteral("Night"));
    organization->saveButton().click();
    ASSERT_TRUE(waitUntil([&] { return window().viewState().organization == nullptr; }));
    ASSERT_EQ(model->state().workspace.queues.size(), 1u);
    EXPECT_EQ(model->state().workspace.queues.front().name, "Night");
}

}  // namespace
}  // namespace tavro
