// The Library tab over real finished downloads: clips that ffmpeg made,
// served by a local nginx and downloaded through the model's queue (which
// also cuts their thumbnails with ffmpeg), a plain file, and a download
// that failed. The list and the grid show them with their pictures, the
// search and the order narrow them, and the marked-items bar redownloads
// the failed one and removes finished ones from the history. With
// TAVRO_SCREENSHOT_DIR set (scripts/screenshots, under Xvfb) the grid and
// the list are written as "library-grid.png" and "library-list.png", and
// in the dark palette as "library-grid-dark.png" and "library-list-dark.png".

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/window/job_thumb.h"
#include "app/window/lazy_item_area.h"
#include "app/window/library_card.h"
#include "app/window/library_row.h"
#include "app/window/library_view.h"
#include "tests/app/style/screenshots.h"
#include "tests/app/window/library_view_support.h"
#include "tests/support/media_fixture_support.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::waitUntil;

CaptureJob capture(const std::string& jobId, const std::string& title, MediaKind kind, const std::string& url) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = kind;
    job.pageTitle = title;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

class LibraryViewDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(www.path() / "clips");
        fs::create_directories(www.path() / "files");
        // Three seconds of a test picture each, large enough to pass the
        // file check and to make a thumbnail worth seeing.
        for (const auto& [name, source] : std::vector<std::pair<std::string, std::string>>{
                 {"harbour", "testsrc"}, {"meadow", "smptebars"}, {"night", "testsrc2"}}) {
            ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", source + "=duration=3:size=320x180:rate=10", "-f",
                                            "lavfi", "-i", "sine=duration=3", "-shortest",
                                            (www.path() / "clips" / (name + ".mp4")).string()}))
                << name;
        }
        testkit::writeFile(www.path() / "files" / "notes.txt", std::string(4096, 'n'));
        server = std::make_unique<testkit::NginxServer>(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
        harness.withMediaTools = true;
        harness.start({1100, 760});
        harness.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(harness.window.get()));
    }

    std::optional<JobSummary> libraryRow(const std::string& id) {
        for (const JobSummary& job : harness.model().state().libraryJobs)
            if (job.jobId == id) return job;
        return std::nullopt;
    }
    std::string rows() {
        std::string text;
        for (const auto* list : {&harness.model().state().activeJobs, &harness.model().state().libraryJobs}) {
            for (const JobSummary& job : *list)
                text += job.jobId + " " + std::string(rawValue(job.state)) + " " + job.message.value_or("") + "\n";
        }
        return text + "status: " + harness.model().state().status;
    }
    bool finished(const std::string& id) {
        const auto row = libraryRow(id);
        return row && row->state == State::done && row->path && fs::exists(*row->path);
    }
    void mark(LazyItemArea* area, const QString& key, const std::string& id) {
        area->ensureItemVisible(key);
        QWidget* owner = area->widgetFor(key);
        ASSERT_NE(owner, nullptr) << id;
        auto* box = owner->findChild<QCheckBox*>(QString::fromStdString("library-mark-" + id));
        ASSERT_NE(box, nullptr) << id;
        box->click();
    }
    void shoot(const char* name) {
        QTest::qWait(50);
        EXPECT_FALSE(harness.window->grab().toImage().isNull());
        EXPECT_TRUE(testkit::shootLightAndDark(*harness.window, QString::fromLatin1(name)));
    }

    testkit::TempFolder www{"tavro-library-www"};
    std::unique_ptr<testkit::NginxServer> server;
    testkit::LibraryViewHarness harness{"tavro-library-downloads"};
};

TEST_F(LibraryViewDownloadsTest, FinishedDownloadsAreListedWithThumbnailsAndMarkedBatchesActOnThem) {
    AppModel& model = harness.model();
    LibraryView& view = *harness.view;
    const std::vector<std::pair<std::string, std::string>> clips{
        {"harbour", "Harbour at dawn 10"}, {"meadow", "Harbour at dawn 2"}, {"night", "Night train"}};
    for (const auto& [name, title] : clips) {
        ASSERT_EQ(model.queue()->enqueueDownload(
                      capture(name, title, MediaKind::progressive, server->url("/clips/" + name + ".mp4"))),
                  std::nullopt);
    }
    ASSERT_EQ(model.queue()->enqueueDownload(
                  capture("notes", "Field notes", MediaKind::file, server->url("/files/notes.txt"))),
              std::nullopt);
    CaptureJob missing = capture("late", "Late upload", MediaKind::file, server->url("/files/late.bin"));
    ASSERT_EQ(model.queue()->enqueueDownload(missing), std::nullopt);
    ASSERT_TRUE(waitUntil([&] {
        return finished("harbour") && finished("meadow") && finished("night") && finished("notes") &&
               libraryRow("late") && libraryRow("late")->state == State::error;
    })) << rows();
    // The file checks settle the rows (a mark made before would lapse).
    ASSERT_TRUE(waitUntil([&] {
        for (const char* clip : {"harbour", "meadow", "night"}) {
            if (libraryRow(clip)->verified != true) return false;
        }
        return model.state().checkingJobIds.empty();
    })) << rows();
    for (const char* clip : {"harbour", "meadow", "night"}) {
        ASSERT_TRUE(libraryRow(clip)->thumbnailPath.has_value()) << clip;
        EXPECT_TRUE(fs::exists(*libraryRow(clip)->thumbnailPath)) << clip;
    }

    // The list: one header per source, opened on a click.
    EXPECT_EQ(view.shownJobs().size(), 5u);
    EXPECT_EQ(view.content()->currentWidget(), view.listArea());
    harness.window->updateViewState([&](MainWindowState& s) {
        for (const auto& group : Completeness::groupedLibrary(view.shownJobs())) s.expandedLibraryGroups.insert(group.id);
    });
    view.listArea()->ensureItemVisible(QStringLiteral("j:harbour"));
    auto* row = dynamic_cast<LibraryRow*>(view.listArea()->widgetFor(QStringLiteral("j:harbour")));
    ASSERT_NE(row, nullptr);
    auto* rowThumb = dynamic_cast<JobThumb*>(row->findChild<QWidget*>(QStringLiteral("job-thumb")));
    ASSERT_NE(rowThumb, nullptr);
    EXPECT_EQ(rowThumb->maxPixelSize(), 96);
    ASSERT_TRUE(waitUntil([&] {
        auto* shown = dynamic_cast<LibraryRow*>(view.listArea()->widgetFor(QStringLiteral("j:harbour")));
        return shown && dynamic_cast<JobThumb*>(shown->findChild<QWidget*>(QStringLiteral("job-thumb")))->hasImage();
    }));
    shoot("library-list");

    // Search and order.
    QTest::keyClicks(view.searchField(), QStringLiteral("harbour"));
    ASSERT_EQ(view.shownJobs().size(), 2u);
    harness.window->updateViewState([](MainWindowState& s) { s.libraryOrder = LibraryOrder::titleAscending; });
    EXPECT_EQ(view.shownJobs()[0].jobId, "meadow");  // "… 2" before "… 10"
    EXPECT_EQ(view.shownJobs()[1].jobId, "harbour");
    view.searchField()->clear();
    emit view.searchField()->textEdited(QString());
    ASSERT_EQ(view.shownJobs().size(), 5u);

    // The grid: every clip's card shows its picture, decoded at card size.
    view.layoutButton()->click();
    ASSERT_EQ(view.content()->currentWidget(), view.gridArea());
    ASSERT_TRUE(waitUntil([&] {
        for (const char* clip : {"harbour", "meadow", "night"}) {
            auto* card = dynamic_cast<LibraryCard*>(view.gridArea()->widgetFor(QString::fromLatin1(clip)));
            if (!card || !card->thumbnail()->hasImage()) return false;
        }
        return true;
    }));
    auto* card = dynamic_cast<LibraryCard*>(view.gridArea()->widgetFor(QStringLiteral("harbour")));
    EXPECT_LE(std::max(card->thumbnail()->image()->width(), card->thumbnail()->image()->height()), 448);
    auto* fileCard = dynamic_cast<LibraryCard*>(view.gridArea()->widgetFor(QStringLiteral("notes")));
    ASSERT_NE(fileCard, nullptr);
    EXPECT_FALSE(fileCard->thumbnail()->hasImage());  // a plain file keeps its symbol

    // Mark two finished clips and the failed download.
    mark(view.gridArea(), QStringLiteral("harbour"), "harbour");
    mark(view.gridArea(), QStringLiteral("night"), "night");
    mark(view.gridArea(), QStringLiteral("late"), "late");
    ASSERT_EQ(view.markedJobs().size(), 3u);
    EXPECT_TRUE(view.redownloadButton()->isEnabled());
    shoot("library-grid");

    // Redownload retries only the failed one; once its file is on the
    // server it finishes, and the status says the retry started.
    testkit::writeFile(www.path() / "files" / "late.bin", std::string(8192, 'l'));
    view.redownloadButton()->click();
    EXPECT_FALSE(view.redownloadButton()->isEnabled());  // while the batch runs
    ASSERT_TRUE(waitUntil([&] { return finished("late"); })) << model.state().status;
    EXPECT_EQ(model.state().mainTab, MainTab::downloading);
    // The batch ends once the lists show its last change, which can come
    // after the row reads done.
    ASSERT_TRUE(waitUntil([&] { return !harness.window->viewState().isRunningMarkedAction; }));

    // The finished download changed its row, so its mark lapsed; the two
    // clips stay marked. Remove selected takes them out of the history and
    // keeps their files.
    model.setMainTab(MainTab::library);
    ASSERT_EQ(view.markedJobs().size(), 2u);
    const std::string harbourFile = *libraryRow("harbour")->path;
    view.removeButton()->click();
    ASSERT_TRUE(harness.window->viewState().confirmation.has_value());
    harness.window->confirm(*harness.window->viewState().confirmation);
    harness.window->dismissConfirmation();
    ASSERT_TRUE(waitUntil([&] { return !libraryRow("harbour") && !libraryRow("night"); }));
    ASSERT_TRUE(waitUntil([&] { return !harness.window->viewState().isRunningMarkedAction; }));
    EXPECT_TRUE(fs::exists(harbourFile));
    EXPECT_TRUE(view.markedJobs().empty());
    EXPECT_FALSE(view.markedBar()->isVisible());
    EXPECT_EQ(view.shownJobs().size(), 3u);
    // Every entry was removed: nothing to report.
    EXPECT_EQ(model.state().status.find("not removed"), std::string::npos) << model.state().status;
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// Play on a library row follows the rule of every Play button: a video the
// in-app player does not take (Matroska, one of the playable names) goes to
// the desktop's player once ffprobe has found it is media; a file that only
// carries a media name is revealed. A name outside the playable ones (".avi")
// is never handed to the desktop at all, media or not.
TEST_F(LibraryViewDownloadsTest, PlayHandsOtherMediaToTheDesktopPlayerAfterTheFfprobeCheck) {
    ASSERT_TRUE(testkit::runFfmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-c:v", "mpeg4",
                                    (www.path() / "clips" / "old.mkv").string()}));
    fs::copy_file(www.path() / "clips" / "old.mkv", www.path() / "clips" / "odd.avi");
    testkit::writeFile(www.path() / "files" / "fake.mkv", std::string(4096, 'x'));
    struct Case {
        std::string id;
        std::string title;
        std::string served;
        bool opened;  // else revealed
    };
    const std::vector<Case> cases{{"old", "Old camera", "/clips/old.mkv", true},
                                  {"fake", "Not a video", "/files/fake.mkv", false},
                                  {"odd", "Odd name", "/clips/odd.avi", false}};
    AppModel& model = harness.model();
    for (const Case& c : cases)
        ASSERT_EQ(model.queue()->enqueueDownload(capture(c.id, c.title, MediaKind::file, server->url(c.served))),
                  std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return finished("old") && finished("fake") && finished("odd"); })) << rows();
    LibraryView& view = *harness.view;
    harness.window->updateViewState([&](MainWindowState& s) {
        for (const auto& group : Completeness::groupedLibrary(view.shownJobs())) s.expandedLibraryGroups.insert(group.id);
    });
    const auto play = [&](const std::string& id) {
        const QString key = QString::fromStdString("j:" + id);
        view.listArea()->ensureItemVisible(key);
        QWidget* row = view.listArea()->widgetFor(key);
        ASSERT_NE(row, nullptr) << id;
        auto* button = row->findChild<QToolButton*>(QStringLiteral("library-play"));
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        button->click();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        play(c.id);
        const fs::path file = *libraryRow(c.id)->path;
        const auto revealed = [&] {
            const auto files = harness.desktop().revealedFiles();
            return std::find(files.begin(), files.end(), file) != files.end();
        };
        const auto opened = [&] { return harness.desktop().saw("open " + file.string()); };
        ASSERT_TRUE(waitUntil([&] { return opened() || revealed(); }));
        EXPECT_EQ(opened(), c.opened);
        EXPECT_EQ(revealed(), !c.opened);
    }
    EXPECT_FALSE(model.state().playing.has_value());
}

}  // namespace
}  // namespace tavro
