// The Downloads and Saved lists over a real model whose downloads really
// run from a local nginx (most of them held to a slow rate so they can be
// paused, resumed, cancelled, restarted and reordered while they run): the
// rows update in place, the row controls and the job menu drive the model,
// marks follow the rules of the list, the inspector shows the selected job,
// a speed picked in a row slows the running download as nginx sees it, a
// list of 512 makes rows only for what is in view, and a screenshot of the
// live list is written under Xvfb.

#include "app/window/transfer_workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/model/app_paths.h"
#include "app/model/app_settings.h"
#include "app/model/transfer_news.h"
#include "app/style/elided_label.h"
#include "app/window/main_window.h"
#include "app/window/transfer_details_pane.h"
#include "app/window/transfer_row.h"
#include "app/window/transfer_row_list.h"
#include "core/http/http_status_text.h"
#include "tests/app/start_sentences.h"
#include "tests/app/style/screenshots.h"
#include "tests/app/window/window_test_model.h"
#include "tests/support/engine_media.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using State = JobSummary::State;
using testkit::waitUntil;

CaptureJob fileCapture(const std::string& jobId, const std::string& url, const std::string& title) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = title;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

QAction* entry(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text() == text) return action;
    return nullptr;
}

class TransferWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        model = &harness.start();
        window = std::make_unique<MainWindow>(*model, harness.services().settingsStore());
        MainWindowCommands commands;
        commands.restartPaused = [this](const JobSummary& job) { model->restartPaused(job); };
        commands.cancelBatch = [this](const std::vector<std::string>& ids, std::function<void()> done) {
            model->cancelBatch(ids, std::move(done));
        };
        window->setCommands(std::move(commands));
        installTransferWorkspaces(*window);
        window->resize(1280, 820);
    }
    void TearDown() override { window.reset(); }

    TransferWorkspace* workspace(bool saved) const {
        return window->transferContent(saved)->findChild<TransferWorkspace*>();
    }
    std::optional<JobSummary> active(const std::string& id) const {
        for (const JobSummary& job : model->state().activeJobs)
            if (job.jobId == id) return job;
        return std::nullopt;
    }
    std::optional<State> stateOf(const std::string& id) const {
        const auto job = active(id);
        return job ? std::optional(job->state) : std::nullopt;
    }
    std::string rows() const {
        std::string text;
        for (const JobSummary& job : model->state().activeJobs)
            text += job.jobId + " " + std::string(rawValue(job.state)) + "\n";
        return text + "status: " + model->state().status;
    }
    void setConcurrency(std::int64_t count) {
        model->editableSettings().maxConcurrent = count;
        bool applied = false;
        model->applySettings([&] { applied = true; });
        ASSERT_TRUE(waitUntil([&] { return applied; }));
    }
    void menuAction(TransferRow* row, const QString& text) {
        QMenu menu;
        row->fillMenu(menu);
        QAction* action = entry(menu, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        ASSERT_TRUE(action->isEnabled()) << text.toStdString();
        action->trigger();
    }
    // The row of a shown job, scrolled into view first.
    static TransferRow* rowInView(TransferWorkspace* list, const std::string& id) {
        list->list()->ensureJobVisible(id);
        return list->row(id);
    }
    std::vector<std::string> shownIds(bool saved = false) const {
        std::vector<std::string> ids;
        for (const JobSummary& job : workspace(saved)->shownJobs()) ids.push_back(job.jobId);
        return ids;
    }

    testkit::WindowTestModel harness{"tavro-transfers"};
    testkit::TempFolder www{"tavro-transfers-www"};
    AppModel* model = nullptr;
    std::unique_ptr<MainWindow> window;
};

TEST_F(TransferWorkspaceTest, TwentyLiveDownloadsArePausedResumedCanceledRestartedAndReorderedFromTheRows) {
    fs::create_directories(www.path() / "slow");
    fs::create_directories(www.path() / "fast");
    for (int i = 1; i <= 16; ++i)
        testkit::writeFile(www.path() / "slow" / ("s" + std::to_string(i) + ".bin"), std::string(1'500'000, 's'));
    for (int i = 1; i <= 4; ++i)
        testkit::writeFile(www.path() / "fast" / ("f" + std::to_string(i) + ".bin"), std::string(40'000, 'f'));
    // Without ranges a download takes one connection and reports its bytes
    // as they arrive.
    testkit::NginxServer server(testkit::NginxOptions{
        .root = www.path(), .serverConfig = "    location /slow/ { limit_rate 60k; max_ranges 0; }\n"});
    setConcurrency(4);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    for (int i = 1; i <= 4; ++i) {
        const std::string id = "f" + std::to_string(i);
        ASSERT_EQ(model->queue()->enqueueDownload(fileCapture(id, server.url("/fast/" + id + ".bin"), "Fast " + id)),
                  std::nullopt);
    }
    for (int i = 1; i <= 16; ++i) {
        const std::string id = "s" + std::to_string(i);
        ASSERT_EQ(model->queue()->enqueueDownload(fileCapture(id, server.url("/slow/" + id + ".bin"), "Slow " + id)),
                  std::nullopt);
    }
    TransferWorkspace* downloads = workspace(false);
    // The fast files finish and leave the list; four slow ones run, the
    // rest wait their turn.
    ASSERT_TRUE(waitUntil([&] {
        int running = 0;
        for (const JobSummary& job : downloads->shownJobs()) running += job.state == State::running;
        return running == 4 && downloads->shownJobs().size() == 16;
    })) << rows();
    EXPECT_EQ(downloads->pages()->currentWidget()->objectName().toStdString(), "transfer-list-page-downloads");
    EXPECT_EQ(downloads->list()->count(), 16u);

    // A running row shows its progress, updated in place.
    std::string runningId;
    for (const JobSummary& job : downloads->shownJobs())
        if (job.state == State::running) runningId = job.jobId;
    TransferRow* row = downloads->row(runningId);
    ASSERT_NE(row, nullptr);
    const auto before = row->updates();
    const auto layouts = downloads->relayouts();
    ASSERT_TRUE(waitUntil([&] {
        return downloads->row(runningId) == row && row->updates() >= before + 3 && row->progressBar()->value() > 0;
    })) << rows();
    EXPECT_TRUE(row->statusLabel()->text().startsWith(QStringLiteral("Downloading")))
        << row->statusLabel()->text().toStdString();
    EXPECT_TRUE(row->progressBar()->isVisible());
    EXPECT_FALSE(row->activityIndicator()->isVisible());
    EXPECT_EQ(row->speedPicker()->currentText().toStdString(), "Default");
    EXPECT_EQ(downloads->relayouts(), layouts) << "progress alone laid the list out again";

    // Pause and resume through the row's primary button.
    EXPECT_EQ(row->primaryButton()->text().toStdString(), "Pause");
    QTest::mouseClick(row->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return stateOf(runningId) == State::paused; })) << rows();
    ASSERT_TRUE(waitUntil([&] { return row->primaryButton()->text().toStdString() == "Resume"; }));
    QTest::mouseClick(row->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        const auto state = stateOf(runningId);
        return state == State::running || state == State::queued;
    })) << rows();

    // The speed picker asks the model; it shows the new preset once the job
    // comes back with it.
    // Resumed, it may wait at the end of the list, out of view: rows are
    // made only for what can be seen.
    TransferRow* speedRow = rowInView(downloads, runningId);
    ASSERT_NE(speedRow, nullptr);
    const int low = speedRow->speedPicker()->findText(QStringLiteral("Low"));
    speedRow->speedPicker()->setCurrentIndex(low);
    emit speedRow->speedPicker()->activated(low);
    ASSERT_TRUE(waitUntil([&] { return active(runningId) && active(runningId)->speedPreset == SpeedPreset::low; }))
        << rows();
    ASSERT_TRUE(waitUntil([&] {
        const TransferRow* current = downloads->row(runningId);
        return current && current->speedPicker()->currentText() == QStringLiteral("Low");
    }));

    // Reorder: the second queued job moves up through its menu.
    std::vector<std::string> queued;
    for (const JobSummary& job : downloads->shownJobs())
        if (job.state == State::queued) queued.push_back(job.jobId);
    ASSERT_GE(queued.size(), 3u) << rows();
    menuAction(rowInView(downloads, queued[1]), QStringLiteral("Move queue item up"));
    ASSERT_TRUE(waitUntil([&] {
        const auto ids = shownIds();
        const auto a = std::find(ids.begin(), ids.end(), queued[1]);
        const auto b = std::find(ids.begin(), ids.end(), queued[0]);
        return a != ids.end() && b != ids.end() && a < b;
    })) << rows();

    // Cancel a queued job through its menu: it leaves the list.
    menuAction(rowInView(downloads, queued[2]), QStringLiteral("Cancel download"));
    ASSERT_TRUE(waitUntil([&] {
        const auto ids = shownIds();
        return std::find(ids.begin(), ids.end(), queued[2]) == ids.end() && downloads->row(queued[2]) == nullptr;
    })) << rows();
    EXPECT_FALSE(stateOf(queued[2]).has_value());

    // Retry a paused download from the start: the menu asks, the
    // confirmation restarts it.
    std::string victim;
    for (const JobSummary& job : downloads->shownJobs())
        if (job.state == State::running) victim = job.jobId;
    ASSERT_FALSE(victim.empty());
    QTest::mouseClick(rowInView(downloads, victim)->primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return downloads->row(victim) && downloads->row(victim)->job().state == State::paused;
    }));
    menuAction(rowInView(downloads, victim), QStringLiteral("Restart\u2026"));
    ASSERT_TRUE(window->viewState().confirmation);
    EXPECT_EQ(window->viewState().confirmation->id(), "restart-" + victim);
    window->confirm(*window->viewState().confirmation);
    ASSERT_TRUE(waitUntil([&] {
        const auto state = stateOf(victim);
        return state == State::queued || state == State::running;
    })) << rows();

    // Marks, the marked bar and its Pause.
    std::vector<TransferRow*> shown = downloads->rows();
    std::vector<std::string> marked;
    for (TransferRow* candidate : shown) {
        if (candidate->job().state != State::running || marked.size() == 2) continue;
        QTest::mouseClick(candidate->markBox(), Qt::LeftButton);
        marked.push_back(candidate->job().jobId);
    }
    ASSERT_EQ(marked.size(), 2u);
    ASSERT_TRUE(downloads->markedBar()->isVisible());
    EXPECT_EQ(downloads->markedLabel()->text().toStdString(), "2 marked:");
    EXPECT_EQ(downloads->reviewButton()->text().toStdString(), "Review 2 marked\u2026");
    QTest::mouseClick(downloads->markedButton(QStringLiteral("Pause")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return stateOf(marked[0]) == State::paused && stateOf(marked[1]) == State::paused; }))
        << rows();
    // A paused job has a new revision, so it no longer counts as marked.
    ASSERT_TRUE(waitUntil([&] { return !downloads->markedBar()->isVisible(); }));

    // The inspector shows the first job, then the one clicked.
    ASSERT_TRUE(downloads->showsInspector());
    ASSERT_TRUE(downloads->inspector()->isVisible());
    const std::string first = downloads->shownJobs().front().jobId;
    EXPECT_EQ(downloads->inspector()->job()->jobId, first);
    EXPECT_TRUE(downloads->row(first)->isSelected());
    const std::string other = downloads->shownJobs()[3].jobId;
    QTest::mouseClick(downloads->row(other)->details(), Qt::LeftButton);
    EXPECT_EQ(window->viewState().selectedTransferID, other);
    EXPECT_EQ(downloads->inspector()->job()->jobId, other);
    EXPECT_TRUE(downloads->row(other)->isSelected());
    EXPECT_FALSE(downloads->row(first)->isSelected());

    if (testkit::screenshotsWanted()) {
        QTest::qWait(400);
        EXPECT_TRUE(testkit::shootLightAndDark(*window, QStringLiteral("transfer-lists")));
    }

    // Everything else ends; the list empties.
    std::vector<std::string> all;
    for (const JobSummary& job : model->state().activeJobs) all.push_back(job.jobId);
    bool cancelled = false;
    model->cancelBatch(all, [&] { cancelled = true; });
    ASSERT_TRUE(waitUntil([&] { return cancelled && model->state().activeJobs.empty(); })) << rows();
    ASSERT_TRUE(waitUntil([&] {
        return downloads->pages()->currentWidget()->objectName().toStdString() == "downloads-empty";
    }));
}

// The rate a client asked for over [from, to), as nginx saw it: the body
// bytes of the segment requests that started in the window, all but the
// last, over the time from the first start to the last. A throttled client
// asks for its next piece only once its limiter lets it, so the starts
// follow its rate even though each small answer is in the socket at once.
struct AskedRate {
    double bytesPerSecond = 0;
    std::size_t requests = 0;
};
AskedRate askedRate(std::vector<testkit::ServedRequest> served, double from, double to) {
    std::erase_if(served, [&](const testkit::ServedRequest& r) {
        return !r.uri.ends_with(".ts") || r.started < from || r.started >= to;
    });
    std::sort(served.begin(), served.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
    AskedRate rate{0, served.size()};
    if (served.size() < 2) return rate;
    double bytes = 0;
    for (std::size_t i = 0; i + 1 < served.size(); ++i) bytes += static_cast<double>(served[i].bodyBytes);
    rate.bytesPerSecond = bytes / std::max(served.back().started - served.front().started, 1e-3);
    return rate;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(TransferWorkspaceTest, ALowerSpeedChosenInTheRowSlowsTheRunningDownloadAtTheServer) {
    // Eighty one-second segments of about 30 KB; every download follows the
    // global High rate until the row picks Low.
    testkit::makeLongHlsPlaylist(www.path() / "show", 80);
    testkit::NginxServer server(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    constexpr std::int64_t high = 480 * 1024;
    constexpr std::int64_t low = 48 * 1024;
    model->editableSettings().speedPreset = SpeedPreset::high;
    model->editableSettings().highBytesPerSecond = high;
    model->editableSettings().lowBytesPerSecond = low;
    bool applied = false;
    model->applySettings([&] { applied = true; });
    ASSERT_TRUE(waitUntil([&] { return applied; }));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    CaptureJob show = fileCapture("show", server.url("/show/index.m3u8"), "Show");
    show.kind = MediaKind::hls;
    ASSERT_EQ(model->queue()->enqueueDownload(show), std::nullopt);
    const auto segmentsServed = [&] {
        std::size_t count = 0;
        for (const auto& request : server.servedRequests()) count += request.uri.ends_with(".ts");
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return segmentsServed() >= 20; }, std::chrono::seconds(60))) << rows();
    ASSERT_EQ(stateOf("show"), State::running) << rows();

    TransferWorkspace* downloads = workspace(false);
    TransferRow* row = downloads->row("show");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->speedPicker()->currentText().toStdString(), "Default");
    const int lowIndex = row->speedPicker()->findText(QStringLiteral("Low"));
    const double changedAt = wallSeconds();
    row->speedPicker()->setCurrentIndex(lowIndex);
    emit row->speedPicker()->activated(lowIndex);
    ASSERT_TRUE(waitUntil([&] { return active("show") && active("show")->speedPreset == SpeedPreset::low; }))
        << rows();

    // Five seconds at the new rate, from two seconds after the change: six
    // segments are fetched at a time, and each may hold a grant of a quarter
    // second made at the old rate.
    const double from = changedAt + 2.0;
    const double to = from + 5.0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& request : server.servedRequests())
                if (request.uri.ends_with(".ts") && request.started >= to) return true;
            return false;
        },
        std::chrono::seconds(60)))
        << rows();
    EXPECT_EQ(stateOf("show"), State::running) << rows();

    const auto served = server.servedRequests();
    // At first six segments ask at once, each granted a quarter second of
    // the rate before any answer has come; the rate shows from the eighth.
    std::vector<double> starts;
    for (const auto& request : served)
        if (request.uri.ends_with(".ts")) starts.push_back(request.started);
    std::sort(starts.begin(), starts.end());
    ASSERT_GE(starts.size(), 20u);
    const AskedRate before = askedRate(served, starts[7], changedAt);
    const AskedRate after = askedRate(served, from, to);
    std::cout << "asked at High: " << before.bytesPerSecond / 1024 << " KiB/s over " << before.requests
              << " requests; at Low: " << after.bytesPerSecond / 1024 << " KiB/s over " << after.requests
              << " requests\n";
    std::ostringstream timeline;  // seconds from the change, bytes, segment
    for (const auto& r : served) timeline << std::fixed << r.started - changedAt << " " << r.bodyBytes << " " << r.uri << "\n";
    ASSERT_GE(after.requests, 4u);
    EXPECT_LE(after.bytesPerSecond, 1.25 * low) << timeline.str();
    EXPECT_GE(before.bytesPerSecond, 3.0 * low) << "the download never ran faster than Low\n" << timeline.str();

    bool cancelled = false;
    model->cancelBatch({"show"}, [&] { cancelled = true; });
    ASSERT_TRUE(waitUntil([&] { return cancelled && model->state().activeJobs.empty(); })) << rows();
}

TEST_F(TransferWorkspaceTest, SavedLinksAreSearchedMarkedReviewedAndShownWithTheirControls) {
    for (const char* id : {"a", "b", "c"}) {
        ASSERT_EQ(model->queue()->enqueueWaiting(fileCapture(id, "http://127.0.0.1:1/" + std::string(id) + ".bin",
                                                             std::string("Talk ") + id)),
                  std::nullopt);
    }
    bool refreshed = false;
    model->refresh([&] { refreshed = true; });
    ASSERT_TRUE(waitUntil([&] { return refreshed; }));
    model->setMainTab(MainTab::saved);
    window->resize(900, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    TransferWorkspace* saved = workspace(true);
    ASSERT_EQ(saved->shownJobs().size(), 3u);

    // Below 940 points no inspector and no selected row; the body opens the
    // properties.
    EXPECT_FALSE(saved->showsInspector());
    TransferRow* row = saved->row("a");
    EXPECT_FALSE(row->isSelected());
    EXPECT_TRUE(row->scheduleButton()->isVisible());
    EXPECT_EQ(row->scheduleButton()->text().toStdString(), "Schedule\u2026");
    EXPECT_FALSE(row->speedPicker()->isVisible());
    EXPECT_EQ(row->primaryButton()->text().toStdString(), "Start");
    EXPECT_EQ(row->primaryButton()->objectName().toStdString(), "transfer-a-start");
    EXPECT_EQ(row->statusLabel()->fullText().toStdString(), row->job().progressLabel());
    QTest::mouseClick(row->details(), Qt::LeftButton);
    ASSERT_TRUE(model->state().inspecting);
    EXPECT_EQ(model->state().inspecting->jobId, "a");
    model->setInspecting(std::nullopt);

    // Marks: two marked, the review opens on them preselected.
    QTest::mouseClick(saved->row("a")->markBox(), Qt::LeftButton);
    QTest::mouseClick(saved->row("c")->markBox(), Qt::LeftButton);
    EXPECT_EQ(saved->markedJobs().size(), 2u);
    EXPECT_EQ(saved->reviewButton()->text().toStdString(), "Review 2 marked\u2026");
    QTest::mouseClick(saved->reviewButton(), Qt::LeftButton);
    ASSERT_TRUE(window->viewState().workspaceReview);
    const auto* review = std::get_if<WorkspaceReview::Transfers>(&window->viewState().workspaceReview->content);
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->saved);
    EXPECT_TRUE(review->preselect);
    EXPECT_EQ(review->scope.size(), 2u);
    EXPECT_TRUE(review->scope.count("a") && review->scope.count("c"));
    window->dismissWorkspaceReview();

    // Typing a search clears every mark, even of jobs still shown; the
    // count follows the shown jobs.
    QTest::keyClicks(saved->searchField(), QStringLiteral("  talk "));
    EXPECT_TRUE(window->viewState().markedTransferRevisions.empty());
    EXPECT_EQ(saved->shownCount(), 3u);
    saved->searchField()->clear();
    QTest::keyClicks(saved->searchField(), QStringLiteral("TALK B"));
    EXPECT_EQ(shownIds(true), (std::vector<std::string>{"b"}));
    EXPECT_EQ(saved->reviewButton()->text().toStdString(), "Saved downloads\u2026");
    QTest::keyClicks(saved->searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(saved->pages()->currentWidget()->objectName().toStdString(), "no-matching-saved");
    auto* reset = saved->pages()->currentWidget()->findChild<QPushButton*>(QStringLiteral("no-matching-saved-action"));
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(window->viewState().savedQuery, "");
    EXPECT_EQ(saved->shownCount(), 3u);
    EXPECT_TRUE(saved->searchField()->text().isEmpty());

    // Title Z–A.
    saved->orderPicker()->setCurrentIndex(2);
    emit saved->orderPicker()->activated(2);
    EXPECT_EQ(shownIds(true), (std::vector<std::string>{"c", "b", "a"}));

    // The saved order moves through the job menu (the list still shows the
    // title order).
    QMenu menu;
    saved->row("b")->fillMenu(menu);
    ASSERT_NE(entry(menu, QStringLiteral("Move saved download up")), nullptr);
    ASSERT_TRUE(entry(menu, QStringLiteral("Move saved download up"))->isEnabled());
    entry(menu, QStringLiteral("Move saved download up"))->trigger();
    const auto modelOrder = [&] {
        std::vector<std::string> ids;
        for (const JobSummary& job : model->state().activeJobs) ids.push_back(job.jobId);
        return ids;
    };
    ASSERT_TRUE(waitUntil([&] { return modelOrder() == std::vector<std::string>{"b", "a", "c"}; })) << rows();
    EXPECT_EQ(shownIds(true), (std::vector<std::string>{"c", "b", "a"}));

    // A marked job that changes stops counting as marked; a scheduled one
    // shows its time and the Change time and Start now controls.
    QTest::mouseClick(saved->row("b")->markBox(), Qt::LeftButton);
    EXPECT_EQ(saved->markedJobs().size(), 1u);
    const std::int64_t tomorrow =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        86'400;
    std::optional<std::optional<std::string>> scheduled;
    model->changeScheduledTime(saved->row("b")->job(), tomorrow,
                               [&](std::optional<std::string> refusal) { scheduled = refusal; });
    ASSERT_TRUE(waitUntil([&] { return scheduled.has_value(); }));
    ASSERT_EQ(*scheduled, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return saved->markedJobs().empty(); })) << rows();
    EXPECT_FALSE(saved->row("b")->markBox()->isChecked());
    ASSERT_TRUE(waitUntil([&] { return saved->row("b")->job().state == State::scheduled; }));
    EXPECT_EQ(saved->row("b")->scheduleButton()->text().toStdString(), "Change time\u2026");
    EXPECT_EQ(saved->row("b")->primaryButton()->text().toStdString(), "Start now");
    EXPECT_TRUE(saved->row("b")->statusLabel()->text().startsWith(QStringLiteral("Scheduled \u00B7 ")))
        << saved->row("b")->statusLabel()->text().toStdString();

    // At 940 points and wider, the inspector shows the first job.
    window->resize(1400, 760);
    ASSERT_TRUE(waitUntil([&] { return saved->showsInspector(); }));
    ASSERT_TRUE(saved->inspector()->isVisible());
    const TransferDetailsPane* inspector = saved->inspector();
    EXPECT_EQ(inspector->job()->jobId, saved->shownJobs().front().jobId);
    EXPECT_FALSE(inspector->sizeLabel()->isVisible());
    EXPECT_FALSE(inspector->speedPicker()->isVisible());
    EXPECT_TRUE(inspector->scheduleButton()->isVisible());
    EXPECT_EQ(inspector->primaryButton()->text().toStdString(), "Start");
    EXPECT_EQ(inspector->statusLabel()->text().toStdString(), inspector->job()->progressLabel());
    EXPECT_TRUE(inspector->titleLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::mouseClick(inspector->propertiesButton(), Qt::LeftButton);
    ASSERT_TRUE(model->state().inspecting);

    // Start from the marked bar starts the marked saved link.
    QTest::mouseClick(saved->row("a")->markBox(), Qt::LeftButton);
    QTest::mouseClick(saved->markedButton(QStringLiteral("Start")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return stateOf("a") && !isHeld(*stateOf("a")); })) << rows();
    EXPECT_EQ(shownIds(true), (std::vector<std::string>{"c", "b"}));
}

TEST_F(TransferWorkspaceTest, EmptyListsOfferTheLinkFieldAndTheFirstRunButtonSwitchesToTheBrowserTab) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    TransferWorkspace* downloads = workspace(false);
    EXPECT_EQ(downloads->pages()->currentWidget()->objectName().toStdString(), "downloads-empty");
    EXPECT_EQ(workspace(true)->pages()->currentWidget()->objectName().toStdString(), "saved-empty");
    EXPECT_FALSE(downloads->reviewButton()->isEnabled());
    EXPECT_FALSE(downloads->markedBar()->isVisible());
    EXPECT_EQ(downloads->browserSetupButton()->isVisible(), model->state().showFirstRun);
    if (model->state().showFirstRun) {
        QTest::mouseClick(downloads->browserSetupButton(), Qt::LeftButton);
        EXPECT_EQ(model->state().mainTab, MainTab::browser);
    }
    EXPECT_EQ(downloads->queueFilter()->itemText(0).toStdString(), "All queues");
    EXPECT_EQ(downloads->queueFilter()->itemText(1).toStdString(), "Default");
    EXPECT_EQ(downloads->organizeButton()->accessibleName().toStdString(), "Organize downloads");
}

// 512 links restored queued, four downloading from a server that sends
// each 64 MB file at 16 KB/s: no row finishes while the test looks, so the
// list holds its 512 rows however slow the machine is, and each wait below
// is for something that, once true, stays true.
TEST(TransferRowListTest, FiveHundredTwelveRowsMakeOnlyTheRowsInViewAndProgressTouchesOnlyItsOwnRow) {
    constexpr int kListed = 512;
    testkit::TempFolder media("tavro-row-list-www");
    {
        std::ofstream big(media.path() / "big.bin", std::ios::binary);
    }
    fs::resize_file(media.path() / "big.bin", 64ll << 20);
    testkit::NginxServer server(testkit::NginxOptions{
        .root = media.path(),
        .serverConfig = "    location /slow/ { limit_rate 16k; max_ranges 0; try_files /big.bin =404; }\n"});

    testkit::WindowTestModel harness("tavro-row-list");
    {
        std::vector<JobSummary> rows;
        for (int i = 0; i < kListed; ++i) {
            const std::string id = "j" + std::to_string(1000 + i);
            JobSummary row = JobSummary::make(id, "Job " + std::to_string(1000 + i), State::queued,
                                              fileCapture(id, server.url("/slow/" + id + ".bin"), "Job " + id),
                                              JobCategory::file);
            row.sourceURL = row.capture->source.url;
            rows.push_back(std::move(row));
        }
        const fs::path support = AppPaths(harness.environment()).support();
        fs::create_directories(support);
        testkit::writeFile(support / "jobs.json", nlohmann::json(rows).dump());
    }
    AppModel& model = harness.start();
    model.editableSettings().maxConcurrent = 4;
    bool applied = false;
    model.applySettings([&] { applied = true; });
    ASSERT_TRUE(waitUntil([&] { return applied; }));
    MainWindow window(model, harness.services().settingsStore());
    installTransferWorkspaces(window);
    window.resize(1280, 820);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* downloads = window.transferContent(false)->findChild<TransferWorkspace*>();
    const auto runningCount = [&] {
        int running = 0;
        for (const JobSummary& job : model.state().activeJobs) running += job.state == State::running;
        return running;
    };
    ASSERT_TRUE(waitUntil([&] { return downloads->shownCount() == kListed && runningCount() == 4; }))
        << downloads->shownCount() << " listed, " << runningCount() << " running";

    // Every job is listed; rows exist for a screen of them and one above
    // and below, not for all.
    TransferRowList* list = downloads->list();
    EXPECT_EQ(list->count(), static_cast<std::size_t>(kListed));
    const int perScreen = list->viewport()->height() / TransferRowMetrics::kHeight + 1;
    EXPECT_GT(list->madeCount(), 0);
    EXPECT_LE(list->madeCount(), 3 * perScreen + 2);
    EXPECT_LE(downloads->rows().size(), static_cast<std::size_t>(list->madeCount()));

    // The running rows come first. One of them takes its progress in place;
    // a queued row in view and the order of the list stay as they were.
    const std::vector<JobSummary> shown = downloads->shownJobs();
    ASSERT_EQ(shown[0].state, State::running);
    ASSERT_EQ(shown[5].state, State::queued);
    TransferRow* running = downloads->row(shown[0].jobId);
    TransferRow* waiting = downloads->row(shown[5].jobId);
    ASSERT_NE(running, nullptr);
    ASSERT_NE(waiting, nullptr);
    const auto runningUpdates = running->updates();
    const auto waitingUpdates = waiting->updates();
    const auto relayouts = downloads->relayouts();
    ASSERT_TRUE(waitUntil([&] {
        return downloads->row(shown[0].jobId) == running && running->updates() >= runningUpdates + 3 &&
               running->progressBar()->value() > 0;
    }));
    EXPECT_TRUE(running->statusLabel()->text().startsWith(QStringLiteral("Downloading")))
        << running->statusLabel()->text().toStdString();
    EXPECT_EQ(downloads->row(shown[5].jobId), waiting);
    EXPECT_EQ(waiting->updates(), waitingUpdates) << "a row whose job did not change was touched";
    EXPECT_EQ(downloads->relayouts(), relayouts) << "progress alone moved the rows";

    // Scrolled to the end: the last rows are made, the first let go. The
    // focus was on a control of the first row; letting that row go neither
    // pulls the list back to the next row nor lets go of rows twice.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    running->primaryButton()->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), running->primaryButton());
    const std::string last = shown.back().jobId;
    list->ensureJobVisible(last);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    EXPECT_EQ(QApplication::focusWidget(), list);
    ASSERT_NE(downloads->row(last), nullptr);
    EXPECT_EQ(downloads->row(last)->job().jobId, last);
    ASSERT_TRUE(waitUntil([&] { return downloads->row(shown[0].jobId) == nullptr; }));
    EXPECT_LE(list->madeCount(), 3 * perScreen + 2);
    // And back: the running row is made anew with its current progress.
    list->ensureJobVisible(shown[0].jobId);
    TransferRow* again = downloads->row(shown[0].jobId);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->job().state, State::running);
    EXPECT_TRUE(again->statusLabel()->text().startsWith(QStringLiteral("Downloading")))
        << again->statusLabel()->text().toStdString();

    std::vector<std::string> all;
    for (const JobSummary& job : model.state().activeJobs) all.push_back(job.jobId);
    bool cancelled = false;
    model.cancelBatch(all, [&] { cancelled = true; });
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

// What a user sees of downloads that do not go well: a server that answers
// "busy" is tried again and the row says which attempt comes next; a
// download whose size the server never says shows a sliding bar, not a
// full one; a missing file fails with the server's answer in words, and
// the status line says so rather than keeping "Queued.". Under Xvfb the
// list is written as "transfer-failures.png" in both palettes.
TEST_F(TransferWorkspaceTest, FailuresAndRetriesSayWhatHappenedInTheRowsAndTheStatusLine) {
    fs::create_directories(www.path() / "unsized");
    testkit::writeFile(www.path() / "unsized" / "long.bin", std::string(3'000'000, 'u'));
    // sub_filter rewrites the body, so nginx sends it without a length.
    testkit::NginxServer server(testkit::NginxOptions{
        .root = www.path(),
        .serverConfig = "    location = /busy.bin { add_header Retry-After 30 always; return 503; }\n"
                        "    location /unsized/ { sub_filter_types *; sub_filter 'zz' 'zz'; sub_filter_once off;"
                        " limit_rate 20k; max_ranges 0; }\n"});
    setConcurrency(3);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The status line shows the last news only, and a download's news
    // follows a sentence set since the lists were last shown. The start's
    // browser setup has a sentence of its own (no TavroHost beside the test
    // program): it comes first, and the lists are shown after it. Then the
    // missing file goes alone, since the busy server's first refusal is
    // news too, and once it came the missing file's would be gone before
    // it was looked for.
    ASSERT_TRUE(testkit::startSaidItsSentences(*model));
    ASSERT_EQ(model->queue()->enqueueDownload(fileCapture("missing", server.url("/gone.bin"), "Missing file")),
              std::nullopt);
    TransferWorkspace* downloads = workspace(false);

    // The missing file fails; the status line says which and why.
    const std::string missing = TransferNews::failed("Missing file", httpStatusSentence(404));
    ASSERT_TRUE(waitUntil([&] { return model->state().status == missing; })) << rows();
    auto* statusLine = window->findChild<QLabel*>(QStringLiteral("status-line"));
    ASSERT_NE(statusLine, nullptr);
    ASSERT_TRUE(waitUntil([&] { return statusLine->text() == QString::fromStdString(missing); }))
        << statusLine->text().toStdString();
    bool listed = false;
    for (const JobSummary& job : model->state().libraryJobs)
        if (job.jobId == "missing") listed = job.message == httpStatusSentence(404);
    EXPECT_TRUE(listed);

    ASSERT_EQ(model->queue()->enqueueDownload(fileCapture("busy", server.url("/busy.bin"), "Busy server")), std::nullopt);
    ASSERT_EQ(model->queue()->enqueueDownload(fileCapture("unsized", server.url("/unsized/long.bin"), "Unsized stream")),
              std::nullopt);

    // The busy server: between attempts the row names the next one.
    QString retrying;
    ASSERT_TRUE(waitUntil([&] {
        TransferRow* row = downloads->row("busy");
        if (row) retrying = row->statusLabel()->fullText();
        return retrying.startsWith(QStringLiteral("Retrying (2 of "));
    })) << rows();
    EXPECT_TRUE(retrying.contains(QStringLiteral(")\u2026"))) << retrying.toStdString();

    // The unsized download runs with the sliding bar, never a full one.
    ASSERT_TRUE(waitUntil([&] {
        TransferRow* row = downloads->row("unsized");
        return row && row->job().state == State::running && row->job().bytes.value_or(0) > 0;
    })) << rows();
    TransferRow* unsized = downloads->row("unsized");
    EXPECT_FALSE(unsized->job().progressFraction().has_value());
    EXPECT_TRUE(unsized->activityIndicator()->isVisible());
    EXPECT_FALSE(unsized->progressBar()->isVisible());

    EXPECT_TRUE(testkit::shootLightAndDark(*window, QStringLiteral("transfer-failures")));

    bool cancelled = false;
    model->cancelBatch({"busy", "unsized"}, [&] { cancelled = true; });
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));
}

}  // namespace
}  // namespace tavro
