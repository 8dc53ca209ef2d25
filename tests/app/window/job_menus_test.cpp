// The job menus and the organisation menu over a real model and window:
// which items each kind of job gets and when they are enabled, and what
// the items do (the model's commands, the window's requests, the desktop's
// reveal and clipboard).

#include "app/window/job_menus.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/download_organization_draft.h"
#include "app/window/main_window.h"
#include "tests/app/window/window_test_model.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

using State = JobSummary::State;

JobSummary job(const std::string& id, State state, std::optional<std::string> revision = "r1") {
    JobSummary summary = JobSummary::make(id, "Job " + id, state);
    summary.desktopRevision = std::move(revision);
    return summary;
}

// The menu's entries as texts, a divider as "-", a disabled item with "!"
// in front.
std::vector<std::string> entries(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator())
            out.push_back("-");
        else
            out.push_back((action->isEnabled() ? "" : "!") + action->text().toStdString());
    }
    return out;
}

QAction* entry(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

class JobMenusTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = &harness.start();
        window = std::make_unique<MainWindow>(*model, harness.services().settingsStore());
    }
    void TearDown() override { window.reset(); }

    std::vector<std::string> jobMenu(const JobSummary& summary) {
        QMenu menu;
        fillJobContextMenu(menu, summary, *window);
        return entries(menu);
    }
    std::vector<std::string> operations(const JobSummary& summary) {
        QMenu menu;
        fillTransferOperations(menu, summary, *window);
        return entries(menu);
    }

    testkit::WindowTestModel harness{"tavro-job-menus"};
    AppModel* model = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(JobMenusTest, TheJobMenuOffersOrganisationLinksAndFileItemsByWhatTheJobHas) {
    // Without a revision nothing can be organised.
    JobSummary bare = job("a", State::queued, std::nullopt);
    EXPECT_EQ(jobMenu(bare), (std::vector<std::string>{"Properties"}));

    // A page equal to the source: only the webpage items.
    JobSummary same = job("b", State::running);
    same.pageURL = "https://example.com/v";
    same.sourceURL = "https://example.com/v";
    EXPECT_EQ(jobMenu(same), (std::vector<std::string>{"Properties", "Move to queue\u2026", "Assign category\u2026",
                                                       "Open webpage", "Copy webpage URL"}));
    // No page: the source is the webpage, so again no video link.
    JobSummary sourceOnly = job("c", State::waiting);
    sourceOnly.sourceURL = "https://example.com/f.bin";
    EXPECT_EQ(jobMenu(sourceOnly), (std::vector<std::string>{"Properties", "Move to queue\u2026",
                                                             "Assign category\u2026", "Open webpage",
                                                             "Copy webpage URL"}));

    // A finished job is no longer moved between queues; its MKV file (in
    // capitals) plays and trims.
    JobSummary done = job("d", State::done);
    done.pageURL = "https://example.com/page";
    done.sourceURL = "https://cdn.example.com/media.mkv";
    done.path = "/media/Clip.MKV";
    done.verified = true;
    EXPECT_EQ(jobMenu(done), (std::vector<std::string>{"Properties", "Assign category\u2026", "Open webpage",
                                                       "Copy webpage URL", "Copy video URL", "Play",
                                                       "Trim / Split Chapters\u2026", "Reveal in File Manager"}));

    // Any saved file offers Play, as in the library: the model plays it in
    // the application, hands media to the desktop's player after ffprobe
    // confirms it, or reveals it. Trimming stays with the kinds the players
    // know.
    JobSummary avi = done;
    avi.path = "/media/old.avi";
    avi.pageURL.reset();
    avi.sourceURL.reset();
    EXPECT_EQ(jobMenu(avi), (std::vector<std::string>{"Properties", "Assign category\u2026", "Play",
                                                      "Reveal in File Manager"}));

    // A running job whose file failed its check needs a retry: no Play, a
    // divider, Redownload and Remove; its transfer operations follow.
    JobSummary failed = job("e", State::running);
    failed.path = "/media/e.mp4";
    failed.verified = false;
    QMenu menu;
    fillTransferJobMenu(menu, failed, *window);
    EXPECT_EQ(entries(menu), (std::vector<std::string>{"Properties", "Move to queue\u2026", "Assign category\u2026",
                                                       "Reveal in File Manager", "-", "Redownload", "Remove", "-",
                                                       "Pause", "Cancel download"}));

    // Finished without its subtitles.
    JobSummary subtitles = job("s", State::done);
    subtitles.path = "/media/s.mp4";
    subtitles.verified = true;
    subtitles.message = "Subtitles unavailable: none offered";
    const auto items = jobMenu(subtitles);
    EXPECT_NE(std::find(items.begin(), items.end(), "Retry subtitles"), items.end()) << ::testing::PrintToString(items);
}

TEST_F(JobMenusTest, TransferOperationsFollowTheStateAndTheModelsMoveRules) {
    EXPECT_EQ(operations(job("q", State::queued)),
              (std::vector<std::string>{"Pause", "!Move queue item up", "!Move queue item down", "Cancel download"}));
    EXPECT_EQ(operations(job("p", State::paused)),
              (std::vector<std::string>{"Resume", "Restart\u2026", "Cancel download"}));
    EXPECT_EQ(operations(job("d", State::done)), (std::vector<std::string>{"Cancel download"}));

    JobSummary waiting = job("w", State::waiting);
    EXPECT_EQ(operations(waiting),
              (std::vector<std::string>{"Start", "Schedule\u2026", "!Edit destination\u2026", "!Move saved download up",
                                        "!Move saved download down", "Cancel saved link"}));
    JobSummary scheduled = job("s", State::scheduled);
    scheduled.scheduledStartAt = 1'924'000'000;
    CaptureJob capture;
    capture.jobId = "s";
    scheduled.capture = capture;
    scheduled.waitingNeedsSourceRefresh = true;
    EXPECT_EQ(operations(scheduled),
              (std::vector<std::string>{"!Start now", "Change time\u2026", "Edit destination\u2026", "Clear time",
                                        "!Move saved download up", "!Move saved download down",
                                        "Cancel saved link"}));
}

TEST_F(JobMenusTest, ItemsCallTheModelAndTheWindowWithRedactedLinks) {
    JobSummary done = job("d", State::done);
    done.pageURL = "https://user:pw@example.com/page?token=abc#frag";
    done.sourceURL = "https://cdn.example.com/v.mp4?signature=XYZ";
    done.path = (harness.folder() / "gone.avi").string();

    QMenu menu;
    fillJobContextMenu(menu, done, *window);
    entry(menu, QStringLiteral("Copy video URL"))->trigger();
    entry(menu, QStringLiteral("Copy webpage URL"))->trigger();
    const auto copies = harness.desktop->copies();
    ASSERT_EQ(copies.size(), 2u);
    for (const std::string& copied : copies) {
        EXPECT_EQ(copied.find("XYZ"), std::string::npos) << copied;
        EXPECT_EQ(copied.find("pw"), std::string::npos) << copied;
        EXPECT_EQ(copied.find("abc"), std::string::npos) << copied;
    }
    EXPECT_EQ(model->state().status, "Copied webpage URL.");

    // Reveal hands a missing file to the file manager and says nothing.
    model->setStatus({});
    entry(menu, QStringLiteral("Reveal in File Manager"))->trigger();
    ASSERT_TRUE(testkit::waitUntil([&] { return !harness.desktop->revealedFiles().empty(); }));
    EXPECT_EQ(harness.desktop->revealedFiles().front(), harness.folder() / "gone.avi");
    EXPECT_EQ(model->state().status, "");
    EXPECT_FALSE(harness.desktop->saw("open " + done.path.value()));

    // Organisation items request a draft with this job and the workspace.
    entry(menu, QStringLiteral("Assign category\u2026"))->trigger();
    ASSERT_TRUE(window->viewState().organization);
    EXPECT_EQ(window->viewState().organization->purpose, DownloadOrganizationDraft::Purpose::assignCategory);
    ASSERT_EQ(window->viewState().organization->jobs.size(), 1u);
    EXPECT_EQ(window->viewState().organization->jobs.front().jobId, "d");
    EXPECT_EQ(window->viewState().organization->workspace, model->state().workspace);

    // Restart asks first.
    QMenu paused;
    fillTransferOperations(paused, job("p", State::paused), *window);
    entry(paused, QStringLiteral("Restart\u2026"))->trigger();
    ASSERT_TRUE(window->viewState().confirmation);
    EXPECT_EQ(window->viewState().confirmation->id(), "restart-p");

    // An item chosen after the window has gone does nothing.
    QMenu late;
    fillJobContextMenu(late, done, *window);
    window.reset();
    entry(late, QStringLiteral("Properties"))->trigger();
    EXPECT_FALSE(model->state().inspecting);
}

TEST_F(JobMenusTest, TheOrganizeMenuLimitsAssignmentsToAHundredMarksAndClearsItsOwnMarks) {
    const auto organize = [&](std::size_t count, bool queues) {
        std::vector<JobSummary> marked;
        for (std::size_t i = 0; i < count; ++i) marked.push_back(job("m" + std::to_string(i), State::queued));
        QMenu menu;
        fillOrganizationMenu(menu, marked, queues, *window);
        return entries(menu);
    };
    EXPECT_EQ(organize(0, true), (std::vector<std::string>{"Named queues\u2026", "Categories and routing\u2026"}));
    EXPECT_EQ(organize(3, true),
              (std::vector<std::string>{"Named queues\u2026", "Categories and routing\u2026", "-",
                                        "Move 3 marked to queue\u2026", "Assign category to 3 marked\u2026",
                                        "Clear marks"}));
    EXPECT_EQ(organize(100, true),
              (std::vector<std::string>{"Named queues\u2026", "Categories and routing\u2026", "-",
                                        "Move 100 marked to queue\u2026", "Assign category to 100 marked\u2026",
                                        "Clear marks"}));
    EXPECT_EQ(organize(101, true),
              (std::vector<std::string>{"Named queues\u2026", "Categories and routing\u2026", "-",
                                        "!Move 101 marked to queue\u2026", "!Assign category to 101 marked\u2026",
                                        "!Mark 100 or fewer items to change their organization.", "Clear marks"}));
    EXPECT_EQ(organize(2, false),
              (std::vector<std::string>{"Named queues\u2026", "Categories and routing\u2026", "-",
                                        "Assign category to 2 marked\u2026", "Clear marks"}));

    // "Clear marks" of the library leaves the transfer marks alone.
    window->updateViewState([](MainWindowState& s) {
        s.markedTransferRevisions["t"] = "r1";
        s.markedLibraryRevisions["l"] = "r1";
    });
    QMenu library;
    fillOrganizationMenu(library, {job("l", State::done)}, false, *window);
    entry(library, QStringLiteral("Clear marks"))->trigger();
    EXPECT_TRUE(window->viewState().markedLibraryRevisions.empty());
    EXPECT_EQ(window->viewState().markedTransferRevisions.size(), 1u);
    QMenu transfers;
    fillOrganizationMenu(transfers, {job("t", State::queued)}, true, *window);
    entry(transfers, QStringLiteral("Move 1 marked to queue\u2026"))->trigger();
    ASSERT_TRUE(window->viewState().organization);
    EXPECT_EQ(window->viewState().organization->purpose, DownloadOrganizationDraft::Purpose::assignQueue);
    entry(transfers, QStringLiteral("Clear marks"))->trigger();
    EXPECT_TRUE(window->viewState().markedTransferRevisions.empty());
}

}  // namespace
}  // namespace tavro
