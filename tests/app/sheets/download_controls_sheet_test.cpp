// The download controls sheet on a real model whose downloads really run:
// files served by a local nginx held to 100 KB/s, so they are still running
// when the sheet pauses or cancels them. Each group is applied through the
// sheet's own buttons and checked in the model's rows and the job file.

#include "app/sheets/download_controls_sheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/queue/control_messages.h"
#include "tests/app/app_model_command_fixture.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = JobSummary::State;
using Action = DownloadControlBatch::Action;

// 30 s each at 100 KB/s: no download finishes (and no slot frees) while a
// test looks at it.
constexpr std::size_t kSlowBytes = 3'000'000;

CaptureJob fileCapture(const std::string& jobId, const std::string& url) {
    CaptureJob job;
    job.jobId = jobId;
    job.kind = MediaKind::file;
    job.pageTitle = "File " + jobId;
    job.source.url = url;
    job.selection = Selection{};
    return job;
}

// Under xvfb-run, TAVRO_SCREENSHOT names where the sheet's picture goes.
void screenshot(QWidget& sheet) {
    const char* path = std::getenv("TAVRO_SCREENSHOT");
    if (path == nullptr) return;
    QTest::qWait(200);
    EXPECT_TRUE(sheet.grab().save(QString::fromUtf8(path))) << path;
}

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

class DownloadControlsSheetTest : public testkit::AppModelCommandTest {
protected:
    void SetUp() override {
        fs::create_directories(www.path() / "slow");
        for (const char* name : {"a", "b", "c", "d"})
            testkit::writeFile(www.path() / "slow" / (std::string(name) + ".bin"), std::string(kSlowBytes, name[0]));
        server = std::make_unique<testkit::NginxServer>(
            testkit::NginxOptions{.root = www.path(), .serverConfig = "    location /slow/ { limit_rate 100k; }\n"});
    }
    std::string slowLink(const std::string& name) const { return server->url("/slow/" + name + ".bin"); }

    // The ids with the desktop revision the model lists them under, as the
    // window hands them over.
    std::map<std::string, std::string> scopeOf(const std::vector<std::string>& ids) const {
        std::map<std::string, std::string> scope;
        for (const auto& id : ids) {
            const auto job = row(id);
            if (job && job->desktopRevision) scope[id] = *job->desktopRevision;
        }
        return scope;
    }
    // A sheet shown and loaded (a review or a message).
    std::unique_ptr<DownloadControlsSheet> openSheet(std::map<std::string, std::string> scope, bool preselect) {
        auto sheet = std::make_unique<DownloadControlsSheet>(*model, std::move(scope), preselect);
        sheet->show();
        EXPECT_TRUE(testkit::waitUntil([&] { return sheet->preview() || !sheet->message().isEmpty(); }))
            << "the review did not load";
        return sheet;
    }
    // The stored ids among `among`, in the job file's order.
    std::vector<std::string> storedOrder(const std::vector<std::string>& among) const {
        std::vector<std::string> order;
        for (const auto& id : storedIds())
            if (std::find(among.begin(), among.end(), id) != among.end()) order.push_back(id);
        return order;
    }
    bool appliedOrRefused(const DownloadControlsSheet& sheet) const {
        return !sheet.isSubmitting() && sheet.message() != qs(DownloadControlsMessages::applying) &&
               !sheet.message().isEmpty();
    }

    testkit::TempFolder www{"tavro-controls-www"};
    std::unique_ptr<testkit::NginxServer> server;
};

TEST_F(DownloadControlsSheetTest, RunningDownloadsArePausedResumedAndCanceledAsOneGroup) {
    AppModel& model = start();
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_EQ(model.queue()->enqueueDownload(fileCapture(name, slowLink(name))), std::nullopt);
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("a") == State::running && stateOf("b") == State::running; }))
        << rows();

    // Marked a, b and c: preselected, d is outside the scope and not shown.
    auto pause = openSheet(scopeOf({"a", "b", "c"}), true);
    ASSERT_TRUE(pause->preview()) << pause->message().toStdString();
    EXPECT_EQ(pause->shownRows().size(), 3u);
    EXPECT_EQ(pause->rowToggle("d"), nullptr);
    EXPECT_EQ(pause->countsText(), QStringLiteral("3 selected \u00b7 3 reviewed"));
    EXPECT_EQ(pause->actionButton().text(), QStringLiteral("Pause selected"));
    EXPECT_TRUE(pause->rowToggle("a")->isChecked());
    EXPECT_EQ(pause->rowToggle("a")->accessibleName(), QStringLiteral("Select File a"));
    EXPECT_TRUE(pause->rowDetail("a")->text().startsWith(QStringLiteral("At review: ")));
    screenshot(*pause);
    pause->actionButton().click();
    ASSERT_TRUE(testkit::waitUntil([&] { return appliedOrRefused(*pause); }));
    EXPECT_EQ(pause->message(), qs(DownloadControlsMessages::applied));
    ASSERT_TRUE(testkit::waitUntil([&] {
        return stateOf("a") == State::paused && stateOf("b") == State::paused && stateOf("c") == State::paused;
    })) << rows();
    EXPECT_EQ(storedState("a"), "paused");
    EXPECT_EQ(storedState("c"), "paused");
    // d took a freed slot; the group is spent and the sheet stays open.
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("d") == State::running; })) << rows();
    EXPECT_TRUE(pause->isVisible());
    EXPECT_FALSE(pause->actionButton().isEnabled());
    EXPECT_FALSE(pause->actionPicker().isEnabled());
    EXPECT_FALSE(pause->selectEligibleButton().isEnabled());
    EXPECT_FALSE(pause->rowToggle("b")->isEnabled());
    pause->close();

    // Nothing marked: every listed row, nothing preselected. Resume only
    // takes the paused ones; the running d keeps its reason.
    auto resume = openSheet(scopeOf({"a", "b", "c", "d"}), false);
    ASSERT_TRUE(resume->preview());
    EXPECT_EQ(resume->countsText(), QStringLiteral("0 selected \u00b7 4 reviewed"));
    EXPECT_FALSE(resume->actionButton().isEnabled());
    resume->actionPicker().setCurrentIndex(1);
    emit resume->actionPicker().activated(1);
    EXPECT_EQ(resume->actionButton().text(), QStringLiteral("Resume selected"));
    resume->selectEligibleButton().click();
    EXPECT_EQ(resume->countsText(), QStringLiteral("3 selected \u00b7 4 reviewed"));
    EXPECT_FALSE(resume->rowToggle("d")->isEnabled());
    EXPECT_EQ(resume->rowDetail("d")->text(), QStringLiteral("Only paused downloads can resume."));
    resume->actionButton().click();
    ASSERT_TRUE(testkit::waitUntil([&] { return appliedOrRefused(*resume); }));
    EXPECT_EQ(resume->message(), qs(DownloadControlsMessages::applied));
    ASSERT_TRUE(testkit::waitUntil([&] {
        return stateOf("a") != State::paused && stateOf("b") != State::paused && stateOf("c") != State::paused;
    })) << rows();
    resume->close();

    // Cancel asks first; keeping the downloads changes nothing and the
    // group can still be applied.
    // Once the resumed rows have settled (two running, the rest queued),
    // nothing changes under the next review.
    ASSERT_TRUE(testkit::waitUntil([&] {
        int running = 0;
        for (const char* id : {"a", "b", "c", "d"}) {
            if (stateOf(id) == State::running) ++running;
            else if (stateOf(id) != State::queued) return false;
        }
        return running == 2;
    })) << rows();
    auto cancel = openSheet(scopeOf({"a", "b"}), true);
    ASSERT_TRUE(cancel->preview()) << cancel->message().toStdString();
    EXPECT_EQ(cancel->countsText(), QStringLiteral("2 selected \u00b7 2 reviewed"));
    cancel->chooseAction(Action::cancel);
    // A new action clears the preselection.
    EXPECT_EQ(cancel->countsText(), QStringLiteral("0 selected \u00b7 2 reviewed"));
    cancel->rowToggle("a")->click();
    cancel->rowToggle("b")->click();
    EXPECT_EQ(cancel->actionButton().text(), QStringLiteral("Cancel selected\u2026"));
    cancel->actionButton().click();
    ASSERT_NE(cancel->cancellationConfirmation(), nullptr);
    EXPECT_EQ(cancel->cancellationConfirmation()->text(), QStringLiteral("Cancel 2 admitted downloads?"));
    QAbstractButton* keep = nullptr;
    for (auto* button : cancel->cancellationConfirmation()->buttons())
        if (button->text() == QStringLiteral("Keep downloads")) keep = button;
    ASSERT_NE(keep, nullptr);
    keep->click();
    EXPECT_FALSE(cancel->isConfirmingCancellation());
    EXPECT_TRUE(cancel->message().isEmpty());
    EXPECT_NE(stateOf("a"), State::error);
    cancel->actionButton().click();
    ASSERT_NE(cancel->cancellationConfirmation(), nullptr);
    QAbstractButton* confirm = nullptr;
    for (auto* button : cancel->cancellationConfirmation()->buttons())
        if (button->text() == QStringLiteral("Cancel selected")) confirm = button;
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    ASSERT_TRUE(testkit::waitUntil([&] { return appliedOrRefused(*cancel); }));
    EXPECT_EQ(cancel->message(), qs(DownloadControlsMessages::applied));
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("a") == State::error && stateOf("b") == State::error; }))
        << rows();
    EXPECT_EQ(row("a")->message, "cancelled");
    EXPECT_EQ(storedState("b"), "error");
    // c and d were never in this group.
    EXPECT_NE(stateOf("c"), State::error);
    EXPECT_NE(stateOf("d"), State::error);
}

TEST_F(DownloadControlsSheetTest, AReorderedQueueRefusesTheOpenReviewAndBusyTimesCannotClose) {
    AppModel& model = start();
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_EQ(model.queue()->enqueueDownload(fileCapture(name, slowLink(name))), std::nullopt);
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("a") == State::running && stateOf("b") == State::running; }))
        << rows();

    auto sheet = openSheet(scopeOf({"c", "d"}), true);
    ASSERT_TRUE(sheet->preview());
    EXPECT_EQ(sheet->countsText(), QStringLiteral("2 selected \u00b7 2 reviewed"));

    // The queued rows are reordered under the open review: the queue's
    // control revision moves on, and the group is refused whole.
    ASSERT_TRUE(model.canMoveQueued("d", true));
    ASSERT_TRUE(await([&](auto done) { model.moveQueued("d", true, done); }));
    EXPECT_EQ(storedOrder({"c", "d"}), (std::vector<std::string>{"d", "c"}));
    sheet->actionButton().click();
    // While the group is applied, the sheet cannot be closed.
    if (sheet->isSubmitting()) {
        EXPECT_FALSE(sheet->closeButton().isEnabled());
        EXPECT_TRUE(sheet->applyingLabel().isVisible());
        EXPECT_FALSE(sheet->actionButton().isVisible());
        sheet->reject();
        EXPECT_TRUE(sheet->isVisible());
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return appliedOrRefused(*sheet); }));
    EXPECT_EQ(sheet->message(), qs(ControlMessages::batchStale)) << sheet->message().toStdString();
    EXPECT_EQ(stateOf("c"), State::queued);
    EXPECT_EQ(stateOf("d"), State::queued);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->actionButton().isEnabled());
    EXPECT_TRUE(sheet->closeButton().isEnabled());
    sheet->closeButton().click();
    EXPECT_FALSE(sheet->isVisible());
}

// The review holds at most 32 admitted downloads; with 33 the sheet says
// how many it can take and builds no review.
TEST_F(DownloadControlsSheetTest, MoreThanThirtyTwoAdmittedDownloadsGiveTheirSentenceInsteadOfAReview) {
    AppModel& model = start();
    for (int i = 1; i <= 33; ++i) {
        const std::string id = "m" + std::to_string(i);
        ASSERT_EQ(model.queue()->enqueueDownload(fileCapture(id, slowLink("a") + "?copy=" + id)), std::nullopt);
    }
    ASSERT_TRUE(testkit::waitUntil([&] { return row("m33").has_value(); })) << rows();
    auto sheet = openSheet(scopeOf({"m1"}), false);
    EXPECT_FALSE(sheet->preview());
    EXPECT_EQ(sheet->message(), QStringLiteral("Manage selected controls when 32 or fewer admitted downloads remain. "
                                               "Individual controls are still available."));
    EXPECT_FALSE(sheet->actionButton().isVisible());
}

TEST_F(DownloadControlsSheetTest, ChangedScopesEmptyQueuesAndPausedRowsAreExplained) {
    AppModel& model = start();

    // Nothing admitted: no review.
    auto empty = openSheet({{"x", "r"}}, true);
    EXPECT_FALSE(empty->preview());
    EXPECT_EQ(empty->message(), qs(DownloadControlsMessages::unavailable));
    EXPECT_FALSE(empty->actionButton().isVisible());

    for (const char* name : {"a", "b", "c"})
        ASSERT_EQ(model.queue()->enqueueDownload(fileCapture(name, slowLink(name))), std::nullopt);
    ASSERT_TRUE(testkit::waitUntil([&] { return stateOf("a") == State::running; })) << rows();

    // A job listed under an older revision, and an empty scope.
    auto scope = scopeOf({"a", "b"});
    scope["a"] = "an-older-revision";
    auto changed = openSheet(scope, true);
    EXPECT_FALSE(changed->preview());
    EXPECT_EQ(changed->message(), qs(DownloadControlsMessages::scopeChanged));
    auto none = openSheet({}, false);
    EXPECT_EQ(none->message(), qs(DownloadControlsMessages::scopeChanged));

    // A paused row cannot be paused again: it keeps its reason and stays
    // unselected while the others start selected.
    ASSERT_TRUE(await([&](auto done) { model.pause("a", done); }));
    // The freed slot goes to c first, so no row changes under the sheet
    // but the one the test changes.
    ASSERT_TRUE(testkit::waitUntil([&] {
        return stateOf("a") == State::paused && stateOf("b") == State::running && stateOf("c") == State::running;
    })) << rows();
    auto sheet = openSheet(scopeOf({"a", "b", "c"}), true);
    ASSERT_TRUE(sheet->preview());
    EXPECT_FALSE(sheet->rowToggle("a")->isChecked());
    EXPECT_FALSE(sheet->rowToggle("a")->isEnabled());
    EXPECT_EQ(sheet->rowDetail("a")->text(), QStringLiteral("Already paused."));
    EXPECT_EQ(sheet->countsText(), QStringLiteral("2 selected \u00b7 3 reviewed"));
    sheet->clearSelectionButton().click();
    EXPECT_EQ(sheet->countsText(), QStringLiteral("0 selected \u00b7 3 reviewed"));
    EXPECT_FALSE(sheet->actionButton().isEnabled());

    // A row that changes beyond its progress while the sheet is open loses
    // its selection and says so.
    sheet->selectEligibleButton().click();
    ASSERT_TRUE(await([&](auto done) { model.setJobSpeed("b", SpeedPreset::low, done); }));
    ASSERT_TRUE(testkit::waitUntil([&] {
        return sheet->rowDetail("b")->text() ==
               QStringLiteral("This item changed. Close and open a new download-controls review.");
    })) << sheet->rowDetail("b")->text().toStdString();
    EXPECT_FALSE(sheet->rowToggle("b")->isChecked());
    EXPECT_EQ(sheet->countsText(), QStringLiteral("1 selected \u00b7 3 reviewed"));
}

}  // namespace
}  // namespace tavro
