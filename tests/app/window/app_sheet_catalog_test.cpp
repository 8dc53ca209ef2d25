// The windows with the application's own sheets installed, as the program
// runs them: a link typed into the window's field is reviewed in the real
// review sheet and downloads from a local nginx; a drop of several links
// and the Batch… button open the real batch sheet, where links pasted
// together all download. The settings window and the review sheet show
// their whole content on a laptop's screen, follow the desktop from light
// to dark, and a refused later start brings an open sheet to the front.

#include "app/window/app_sheet_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <cstdlib>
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
#include "app/sheets/review_checks.h"
#include "app/sheets/saved_downloads_sheet.h"
#include "app/sheets/scheduled_start_sheet.h"
#include "app/sheets/sheet_dialog.h"
#include "app/sheets/subscriptions_sheet.h"
#include "app/window/job_properties_sheet.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_visual_style.h"
#include "app/style/window_fit.h"
#include "app/window/app_scenes.h"
#include "app/window/download_organization_draft.h"
#include "app/window/handed_over_links.h"
#include "app/window/link_drop_target.h"
#include "app/window/link_intake.h"
#include "app/window/workspace_footer.h"
#include "tests/app/style/screenshots.h"
#include "tests/app/style/style_palettes.h"
#include "tests/app/window/shown_whole.h"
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

// The contrast of two colours as the web's accessibility guidelines measure
// it: 1 for equal colours, 21 for black on white; body text wants 4.5.
double contrast(const QColor& one, const QColor& other) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double a = luminance(one);
    const double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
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

// The desktop's light or dark palette for one test, the earlier one back
// after it.
class PaletteScope {
public:
    explicit PaletteScope(const QPalette& palette) : earlier_(QApplication::palette()) {
        QApplication::setPalette(palette);
    }
    ~PaletteScope() { QApplication::setPalette(earlier_); }
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;

private:
    QPalette earlier_;
};

// The review sheet of a link typed into the window and sent to Review….
DownloadReviewSheet* reviewOf(LinkIntake& intake, MainWindow& window, const QString& link) {
    intake.linkField()->clear();
    QTest::keyClicks(intake.linkField(), link);
    QTest::mouseClick(intake.reviewButton(), Qt::LeftButton);
    DownloadReviewSheet* sheet = nullptr;
    if (!waitUntil([&] { return (sheet = shownSheet<DownloadReviewSheet>(window)) != nullptr; })) return nullptr;
    if (!QTest::qWaitForWindowExposed(sheet)) return nullptr;
    // Layouts settle in the event loop.
    QTest::qWait(50);
    return sheet;
}

// On a laptop's screen (the tests' 1400×900) the settings window, opened as
// the application menu opens it, shows its form whole across: the folder's
// Change… button and every other control in sight, no scroll bar sideways,
// the window within the screen. The form is taller than such a screen, so
// the window takes the screen's height and scrolls only downwards.
TEST_F(AppSheetCatalogTest, TheSettingsWindowOpensFromTheMenuWithItsFormWholeAcrossWithinTheScreen) {
    QAction* openSettings = window().findChild<QAction*>(QStringLiteral("open-settings"));
    ASSERT_NE(openSettings, nullptr);
    openSettings->trigger();
    QWidget& settings = scenes->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    QTest::qWait(50);
    const QRect screen = settings.screen()->availableGeometry();
    ASSERT_GE(screen.width(), 1400);
    ASSERT_GE(screen.height(), 900);

    auto* change = settings.findChild<QPushButton*>(QStringLiteral("settings-change-folder"));
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(change->isVisible());
    EXPECT_EQ(change->visibleRegion().boundingRect(), change->rect()) << "the Change… button is cut";
    EXPECT_THAT(testkit::partsNotShownWhole(settings, Qt::Horizontal), ::testing::IsEmpty());
    EXPECT_TRUE(screen.contains(settings.frameGeometry()))
        << settings.frameGeometry().width() << "x" << settings.frameGeometry().height();

    auto* scroll = settings.findChild<QScrollArea*>(QStringLiteral("settings-scroll"));
    ASSERT_NE(scroll, nullptr);
    const int formHeight = scroll->widget()->minimumSizeHint().height();
    if (formHeight <= scroll->viewport()->height()) {
        EXPECT_THAT(testkit::partsNotShownWhole(settings), ::testing::IsEmpty());
    } else {
        // As much of the form as the screen has room for, and a scroll bar
        // to the rest.
        EXPECT_GE(settings.frameGeometry().height(), static_cast<int>(screen.height() * WindowFit::kScreenShare) - 1);
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    }
}

// The review sheet over the main window shows its whole form on a laptop's
// screen, for each kind of link (a page shows the most rows: subtitles).
TEST_F(AppSheetCatalogTest, TheReviewSheetShowsItsWholeFormWithoutScrolling) {
    for (const char* link : {"https://media.example/evening-news.mp4", "https://media.example/live/master.m3u8",
                             "https://video.example/watch?v=evening-news"}) {
        SCOPED_TRACE(link);
        DownloadReviewSheet* sheet = reviewOf(intake(), window(), QString::fromUtf8(link));
        ASSERT_NE(sheet, nullptr);
        const QRect screen = sheet->screen()->availableGeometry();
        EXPECT_THAT(testkit::partsNotShownWhole(*sheet), ::testing::IsEmpty());
        EXPECT_LE(sheet->width(), screen.width());
        EXPECT_LE(sheet->height(), screen.height());
        sheet->reject();
        ASSERT_TRUE(waitUntil([&] { return shownSheet<DownloadReviewSheet>(window()) == nullptr; }));
    }
}

// A plain file's first Download asks its server for the file's size, and the
// line that reports it makes the form taller while the sheet is open: the
// sheet grows with it, over the window where it opened, so the form still
// shows whole and its last paragraph is not scrolled out of sight.
TEST_F(AppSheetCatalogTest, TheReviewSheetGrowsWhenTheReportedFileSizeAppears) {
    testkit::TempFolder www{"tavro-catalog-size-www"};
    testkit::placeFile(www.path() / "archive.zip", testkit::patternedBytes(64 * 1024, 3));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    DownloadReviewSheet* sheet = reviewOf(intake(), window(), QString::fromStdString(nginx.url("/archive.zip")));
    ASSERT_NE(sheet, nullptr);
    auto* form = sheet->findChild<QScrollArea*>(QStringLiteral("review-form"));
    auto* size = sheet->findChild<QLabel*>(QStringLiteral("review-size-status"));
    ASSERT_NE(form, nullptr);
    ASSERT_NE(size, nullptr);
    ASSERT_FALSE(size->isVisible()) << "the size was asked before the first Download";
    ASSERT_THAT(testkit::partsNotShownWhole(*sheet), ::testing::IsEmpty());
    const QPoint centre = sheet->geometry().center();
    const QSize opened = sheet->size();

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("review-primary")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return size->isVisible() && size->text().startsWith(qs(ReviewCheckTexts::reportedSize)); }))
        << size->text().toStdString();
    ASSERT_EQ(shownSheet<DownloadReviewSheet>(window()), sheet) << "the first Download only asked for the size";

    // The form's last paragraph: its lowest shown line.
    QWidget& content = *form->widget();
    QLabel* last = nullptr;
    for (QLabel* label : content.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&content)) continue;
        if (last == nullptr || label->mapTo(&content, QPoint(0, 0)).y() > last->mapTo(&content, QPoint(0, 0)).y())
            last = label;
    }
    ASSERT_NE(last, nullptr);
    waitUntil([&] { return testkit::partsNotShownWhole(*sheet).empty(); }, std::chrono::seconds(30));
    EXPECT_THAT(testkit::partsNotShownWhole(*sheet), ::testing::IsEmpty());
    EXPECT_EQ(form->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(last->visibleRegion().boundingRect().height(), last->height())
        << "\"" << last->text().toStdString() << "\" is cut";
    EXPECT_GT(sheet->height(), opened.height());
    EXPECT_GE(sheet->width(), opened.width());
    EXPECT_TRUE(sheet->screen()->availableGeometry().contains(sheet->frameGeometry()));
    EXPECT_LE((sheet->geometry().center() - centre).manhattanLength(), 2)
        << "the grown sheet left its place over the window";
    sheet->reject();
}

// The desktop turns dark while the review sheet is open over the window:
// the sheet's background turns dark under its light text, the window's
// "Selected transfer" heading takes the dark accent, and the window's
// selected sidebar row keeps its text readable on the accent.
TEST_F(AppSheetCatalogTest, TheReviewSheetAndTheWindowFollowTheDesktopFromLightToDark) {
    PaletteScope light(testkit::lightPalette());
    QTest::qWait(50);
    DownloadReviewSheet* sheet = reviewOf(intake(), window(), QStringLiteral("https://media.example/evening-news.mp4"));
    ASSERT_NE(sheet, nullptr);
    auto* heading = window().findChild<QLabel*>(QStringLiteral("inspector-heading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->palette().color(QPalette::WindowText), TavroVisualStyle::accent(testkit::lightPalette()));
    const QColor lightBackground = sheet->grab().toImage().pixelColor(4, 4);
    EXPECT_GT(lightBackground.lightness(), 200) << lightBackground.name().toStdString();

    PaletteScope dark(testkit::darkPalette());
    QTest::qWait(100);
    const QPalette& drawn = sheet->palette();
    EXPECT_EQ(drawn.color(QPalette::Base), testkit::darkPalette().color(QPalette::Base));
    EXPECT_EQ(drawn.color(QPalette::Highlight), TavroVisualStyle::accent(testkit::darkPalette()));
    const QColor darkBackground = sheet->grab().toImage().pixelColor(4, 4);
    EXPECT_LT(darkBackground.lightness(), 80) << darkBackground.name().toStdString();
    for (const char* name : {"review-url", "review-kind"}) {
        auto* text = sheet->findChild<QLabel*>(QString::fromUtf8(name));
        ASSERT_NE(text, nullptr) << name;
        EXPECT_GE(contrast(text->palette().color(QPalette::WindowText), darkBackground), 4.5) << name;
    }
    EXPECT_EQ(heading->palette().color(QPalette::WindowText), TavroVisualStyle::accent(testkit::darkPalette()));

    // The selected sidebar row reads on the accent, also where a dark
    // desktop keeps its content areas light.
    QPalette darkChrome = testkit::darkPalette();
    darkChrome.setColor(QPalette::Base, Qt::white);
    for (const QPalette& desktop : {testkit::darkPalette(), darkChrome, testkit::lightPalette()}) {
        PaletteScope scope(desktop);
        QTest::qWait(50);
        const QPalette sidebar = window().sidebar()->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            EXPECT_GE(contrast(sidebar.color(group, QPalette::HighlightedText), sidebar.color(group, QPalette::Highlight)),
                      4.5)
                << "window " << desktop.color(QPalette::Window).name().toStdString() << ", base "
                << desktop.color(QPalette::Base).name().toStdString();
        }
    }
    sheet->reject();
}

// A later start refused while a sheet is open brings the window forward
// with its sheet in front of it, not the window over its own sheet.
TEST_F(AppSheetCatalogTest, ARefusedLaterStartBringsTheOpenSheetToTheFront) {
    HandedOverLinks handedOver(*model, window());
    DownloadReviewSheet* sheet = reviewOf(intake(), window(), QStringLiteral("https://media.example/evening-news.mp4"));
    ASSERT_NE(sheet, nullptr);
    // Another window is in front meanwhile.
    QWidget& settings = scenes->settingsWindow();
    scenes->showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));

    EXPECT_EQ(handedOver.take({"https://media.example/other.mp4"}), std::string(HandedOverLinksTexts::busy));
    EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
    EXPECT_EQ(QApplication::activeWindow(), sheet);
    sheet->reject();
}

// The window's pickers are as wide as their longest entry needs in the
// desktop's font and style, not a width fixed for one font: with a larger
// desktop font "Queue order", "Saved order" and "Default order" still show
// whole.
TEST_F(AppSheetCatalogTest, ThePickersShowTheirLongestEntryInALargerDesktopFont) {
    const QFont earlier = QApplication::font();
    QFont larger = earlier;
    larger.setPointSizeF(earlier.pointSizeF() * 1.4);
    QApplication::setFont(larger);
    for (const MainTab tab : {MainTab::downloading, MainTab::saved, MainTab::library}) {
        model->setMainTab(tab);
        QTest::qWait(50);
        int seen = 0;
        for (QComboBox* picker : window().findChildren<QComboBox*>()) {
            if (!picker->isVisible()) continue;
            ++seen;
            EXPECT_GE(picker->width(), picker->sizeHint().width())
                << picker->objectName().toStdString() << " cuts \"" << picker->currentText().toStdString() << "\"";
        }
        EXPECT_GT(seen, 0);
    }
    QApplication::setFont(earlier);
}

// Under Xvfb (scripts/screenshots), in the light and the dark palette: the
// settings window as the application menu opens it, the Browser tab, and
// the review sheet over the window, opened in the light palette before the
// desktop turns dark ("settings-window", "browser-tab", "review-over-window").
TEST_F(AppSheetCatalogTest, Screenshots) {
    if (!testkit::screenshotsWanted()) GTEST_SKIP() << "TAVRO_SCREENSHOT_DIR not set";
    const QString folder = QString::fromUtf8(std::getenv("TAVRO_SCREENSHOT_DIR"));
    PaletteScope palette(testkit::lightPalette());

    window().findChild<QAction*>(QStringLiteral("open-settings"))->trigger();
    QWidget& settings = scenes->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    EXPECT_TRUE(testkit::shootLightAndDark(settings, QStringLiteral("settings-window")));
    settings.close();

    model->setMainTab(MainTab::browser);
    EXPECT_TRUE(testkit::shootLightAndDark(window(), QStringLiteral("browser-tab")));

    model->setMainTab(MainTab::downloading);
    DownloadReviewSheet* sheet = reviewOf(intake(), window(), QStringLiteral("https://media.example/evening-news.mp4"));
    ASSERT_NE(sheet, nullptr);
    // The screen under the window, so the sheet over it is in the picture.
    const auto shoot = [&](const QString& name) {
        QTest::qWait(200);
        const QRect area = window().frameGeometry();
        return window().screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    };
    EXPECT_TRUE(shoot(QStringLiteral("review-over-window")));
    QApplication::setPalette(testkit::darkPalette());
    EXPECT_TRUE(shoot(QStringLiteral("review-over-window-dark")));
    sheet->reject();
}

}  // namespace
}  // namespace tavro
