// The link intake over a real model and queue in a temporary home, driven
// through its own widgets: typed links submitted to a local nginx (and
// really downloaded), a direct file link and a link downloaded before sent
// to the review, Review… and Batch…, and drops synthesised as Qt drop
// events, read whole or refused whole, with their time limit on a manual
// scheduler.

#include "app/window/link_intake.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

#include "app/model/app_model.h"
#include "app/model/app_services.h"
#include "app/model/app_settings.h"
#include "app/window/dropped_link_review.h"
#include "app/window/link_drop_target.h"
#include "app/window/workspace_title.h"
#include "core/model/capture_job.h"
#include "core/model/media_archive.h"
#include "core/platform/generic_password_store.h"
#include "core/runtime/manual_scheduler.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::waitUntil;
using State = JobSummary::State;

// Holds the model's refreshes back while set, so a submission stays
// running (it ends only after its refresh) for as long as a test looks.
class RefreshGate {
public:
    void hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        released_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

// An item that never answers, as a stuck drag source would.
class SilentItem final : public DroppedLinkProvider {
public:
    bool canLoadURL() const override { return true; }
    bool canLoadString() const override { return false; }
    void loadURL(Answer answer) override { kept = std::move(answer); }
    void loadString(Answer) override {}
    Answer kept;
};

bool isJobFor(const JobSummary& job, const std::string& link) {
    return job.pageURL == link || job.sourceURL == link || (job.capture && job.capture->pageUrl == link);
}

QMimeData* linksData(const std::vector<std::string>& links) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& link : links) urls.push_back(QUrl(QString::fromStdString(link)));
    data->setUrls(urls);
    return data;
}

QMimeData* textData(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    return data;
}

class LinkIntakeTest : public ::testing::Test {
protected:
    LinkIntakeTest() {
        environment = testkit::appEnvironmentIn(root.path());
        environment.searchPath = {"/usr/bin"};
        runtime = root.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~LinkIntakeTest() override {
        gate->hold(false);
        window.reset();
        model.reset();
        services.reset();
    }

    AppModel& start() {
        services = std::make_unique<AppServices>(AppPaths(environment), std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = std::make_shared<testkit::RecordedDesktop>();
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths = std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        options.snapshot = [gate = gate](const JobQueue& queue) {
            gate->pass();
            return queue.localSnapshot();
        };
        model = std::make_unique<AppModel>(*services, std::move(options));
        auto finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [finished] { *finished = true; });
        EXPECT_TRUE(waitUntil([finished] { return *finished; })) << "the start-up did not finish";

        // The window as far as the intake sees it: it records what it is
        // asked to present and says whether a sheet is shown.
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        LinkIntakeOptions intakeOptions;
        intakeOptions.windowPresentsSheet = [this] { return presenting; };
        intakeOptions.scheduler = scheduler;
        intake = new LinkIntake(*model, intakeOptions, window.get());
        target = intake->makeDropTarget(window.get());
        column->addWidget(target);
        column->addWidget(intake);
        QObject::connect(intake, &LinkIntake::reviewRequested,
                         [this](const DownloadReviewDraft& draft) { reviews.push_back(draft); });
        QObject::connect(intake, &LinkIntake::workspaceReviewRequested,
                         [this](const WorkspaceReview& review) { workspaces.push_back(review); });
        QObject::connect(intake, &LinkIntake::subscriptionsRequested, [this] { ++subscriptions; });
        window->resize(900, 120);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *model;
    }

    void type(const std::string& text) {
        intake->linkField()->clear();
        QTest::keyClicks(intake->linkField(), QString::fromStdString(text));
        ASSERT_EQ(intake->linkField()->text().toStdString(), text);
    }

    // Drags the data over the target and drops it there; answers whether
    // the drop was taken.
    bool drop(QMimeData* data) {
        std::unique_ptr<QMimeData> owned(data);
        QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, owned.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(target->dropTargeted());
        QDropEvent event(QPointF(target->rect().center()), Qt::CopyAction, owned.get(), Qt::LeftButton,
                         Qt::NoModifier);
        event.setAccepted(false);
        QCoreApplication::sendEvent(target, &event);
        EXPECT_FALSE(target->dropTargeted());
        return event.isAccepted();
    }

    // Drops and waits until the drop's items were read.
    bool dropAndRead(QMimeData* data) {
        const bool taken = drop(data);
        EXPECT_TRUE(waitUntil([this] { return !intake->pendingDrop(); }));
        return taken;
    }

    std::vector<JobSummary> allJobs() const {
        std::vector<JobSummary> jobs = model->state().activeJobs;
        jobs.insert(jobs.end(), model->state().libraryJobs.begin(), model->state().libraryJobs.end());
        return jobs;
    }

    testkit::TempFolder root{"tavro-intake"};
    AppEnvironment environment;
    fs::path runtime;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<RefreshGate> gate = std::make_shared<RefreshGate>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::unique_ptr<QWidget> window;
    LinkIntake* intake = nullptr;
    LinkDropTarget* target = nullptr;
    bool presenting = false;
    std::vector<DownloadReviewDraft> reviews;
    std::vector<WorkspaceReview> workspaces;
    int subscriptions = 0;
};

TEST_F(LinkIntakeTest, ADirectFileLinkIsReviewedWithItsSizeAndNothingIsQueued) {
    AppModel& model = start();
    const std::string link = "http://127.0.0.1:9/archive.zip";
    ASSERT_EQ(CaptureJob::fromPastedURL(link)->kind, MediaKind::file);

    type("  " + link + " ");
    QTest::keyClick(intake->linkField(), Qt::Key_Return);
    QTest::mouseClick(intake->downloadButton(), Qt::LeftButton);
    ASSERT_EQ(reviews.size(), 2u);
    for (const auto& review : reviews) {
        EXPECT_EQ(review.url, link);
        EXPECT_EQ(review.draft, "  " + link + " ");
        EXPECT_TRUE(review.checkFileSize);
    }
    EXPECT_NE(reviews[0].id, reviews[1].id);
    EXPECT_FALSE(model.state().isSubmittingURL);
    EXPECT_TRUE(model.queue()->localSnapshot().jobs.empty());
    EXPECT_EQ(intake->linkField()->text().toStdString(), "  " + link + " ");

    // The review sheet submitted it: the field empties only while it holds
    // the draft.
    intake->clearLinkFieldIfItHolds("something else");
    EXPECT_FALSE(intake->linkField()->text().isEmpty());
    intake->clearLinkFieldIfItHolds(*reviews[0].draft);
    EXPECT_TRUE(intake->linkField()->text().isEmpty());
}

TEST_F(LinkIntakeTest, TypedLinksAreSubmittedToTheQueueAndReallyDownload) {
    testkit::TempFolder www{"tavro-intake-www"};
    testkit::makeProgressiveClip(www.path() / "clip.mp4", 2);
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    AppModel& model = start();
    const std::string clip = nginx.url("/clip.mp4");
    // A stream that is not there: it is queued all the same, and fails.
    const std::string stream = nginx.url("/live/master.m3u8");
    ASSERT_EQ(CaptureJob::fromPastedURL(stream)->kind, MediaKind::hls);

    // A link that is not a direct file goes to the queue at once; text
    // typed meanwhile stays.
    type(stream);
    gate->hold(true);
    QTest::mouseClick(intake->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(model.state().isSubmittingURL);
    EXPECT_FALSE(intake->downloadButton()->isEnabled());
    EXPECT_FALSE(intake->reviewButton()->isEnabled());
    EXPECT_FALSE(intake->batchButton()->isEnabled());
    EXPECT_TRUE(intake->subscriptionsButton()->isEnabled());
    // Return still submits; the model ignores a second submission.
    intake->linkField()->setText(QStringLiteral("typed meanwhile"));
    QTest::keyClick(intake->linkField(), Qt::Key_Return);
    // No drop opens a review while a submission runs.
    const std::string statusBefore = model.state().status;
    EXPECT_FALSE(drop(linksData({clip})));
    EXPECT_FALSE(intake->pendingDrop());
    EXPECT_EQ(model.state().status, statusBefore);
    gate->hold(false);
    ASSERT_TRUE(waitUntil([&] { return !model.state().isSubmittingURL; }));
    EXPECT_TRUE(intake->downloadButton()->isEnabled());
    EXPECT_EQ(intake->linkField()->text(), QStringLiteral("typed meanwhile"));
    EXPECT_TRUE(reviews.empty());
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& job : allJobs())
            if (isJobFor(job, stream)) return true;
        return false;
    })) << model.state().status;

    // A media link lands in the library from the local server; the field
    // that still holds it is emptied.
    type(clip);
    QTest::keyClick(intake->linkField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !model.state().isSubmittingURL; }));
    EXPECT_TRUE(intake->linkField()->text().isEmpty()) << model.state().status;
    // Checked, too: the check writes the clip's entry into the archive, and
    // the entry written below by hand goes around the queue's turn at that
    // file, so it must come after that write or be lost to it.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& job : model.state().libraryJobs)
            if (job.state == State::done && job.path && job.verified == true && isJobFor(job, clip)) return true;
        return false;
    }, 120s)) << model.state().status;
    for (const auto& job : model.state().libraryJobs) {
        if (job.state == State::done && isJobFor(job, clip)) {
            EXPECT_EQ(testkit::readFile(*job.path), testkit::readFile(www.path() / "clip.mp4"));
        }
    }
    EXPECT_NE(nginx.accessLog().find("/clip.mp4"), std::string::npos);
    EXPECT_TRUE(reviews.empty());

    // A link the archive remembers, whose file was deleted since, was
    // downloaded before: it opens the review, with the text exactly as
    // typed.
    const std::string earlier = nginx.url("/earlier.mp4");
    const fs::path earlierFile = model.settings().outputDirectory / "earlier.mp4";
    testkit::writeFile(earlierFile, "earlier media bytes");
    MediaArchive::besideJobsFile(services->paths().support() / "jobs.json")
        .record(*CaptureJob::fromPastedURL(earlier), earlierFile);
    fs::remove(earlierFile);
    const std::size_t jobsBefore = model.queue()->localSnapshot().jobs.size();
    type(" " + earlier);
    QTest::mouseClick(intake->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model.state().isSubmittingURL && !reviews.empty(); }))
        << model.state().status;
    EXPECT_EQ(model.state().lastSubmissionCode, "previouslyDownloaded");
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].url, " " + earlier);
    EXPECT_EQ(reviews[0].draft, " " + earlier);
    EXPECT_FALSE(reviews[0].checkFileSize);
    EXPECT_EQ(model.queue()->localSnapshot().jobs.size(), jobsBefore);
}

TEST_F(LinkIntakeTest, ReviewBatchAndSubscriptionsButtons) {
    AppModel& model = start();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    struct Case {
        std::string typed;
        std::string url;
    };
    const std::vector<Case> reviewed{
        {" https://media.example/watch?v=1 ", "https://media.example/watch?v=1"},
        {"https://media.example/archive.zip", "https://media.example/archive.zip"},
    };
    for (const auto& c : reviewed) {
        reviews.clear();
        type(c.typed);
        QTest::mouseClick(intake->reviewButton(), Qt::LeftButton);
        ASSERT_EQ(reviews.size(), 1u) << c.typed;
        EXPECT_EQ(reviews[0].url, c.url);
        EXPECT_EQ(reviews[0].draft, c.typed);
        EXPECT_FALSE(reviews[0].checkFileSize) << "Review… never asks for the size first";
    }

    const std::string invalid(SubmissionMessages::invalidLink);
    for (const std::string typed : {"https://media.example/a.mp4#t=10", "", "https://a.example/1 https://a.example/2"}) {
        reviews.clear();
        model.setStatus("earlier");
        type(typed);
        target->setFocus();
        QTest::mouseClick(intake->reviewButton(), Qt::LeftButton);
        EXPECT_TRUE(reviews.empty()) << typed;
        EXPECT_EQ(model.state().status, invalid) << typed;
        EXPECT_TRUE(QTest::qWaitFor([&] { return intake->linkField()->hasFocus(); }, 5000)) << typed;
    }

    // Download with an empty field is the submission's own refusal.
    type("");
    model.setStatus("earlier");
    QTest::mouseClick(intake->downloadButton(), Qt::LeftButton);
    EXPECT_EQ(model.state().status, invalid);
    EXPECT_TRUE(reviews.empty());

    QTest::mouseClick(intake->batchButton(), Qt::LeftButton);
    ASSERT_EQ(workspaces.size(), 1u);
    const auto* batch = std::get_if<WorkspaceReview::Batch>(&workspaces[0].content);
    ASSERT_NE(batch, nullptr);
    EXPECT_FALSE(batch->batch.has_value());

    QTest::mouseClick(intake->subscriptionsButton(), Qt::LeftButton);
    EXPECT_EQ(subscriptions, 1);

    // Pressing the drop target puts the caret in the field.
    intake->reviewButton()->setFocus();
    QTest::mouseClick(target, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return intake->linkField()->hasFocus(); }, 5000));
}

TEST_F(LinkIntakeTest, DropsOpenOneReviewOrABatchAndAreRefusedWhole) {
    AppModel& model = start();

    // One link, a file link even: the review, without a size check or a
    // draft; the status line is cleared.
    model.setStatus("earlier");
    ASSERT_TRUE(dropAndRead(linksData({"https://media.example/archive.zip"})));
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].url, "https://media.example/archive.zip");
    EXPECT_EQ(reviews[0].draft, std::nullopt);
    EXPECT_FALSE(reviews[0].checkFileSize);
    EXPECT_EQ(model.state().status, "");

    // One text of three lines: the batch sheet with three rows.
    ASSERT_TRUE(dropAndRead(textData("https://a.example/1.mp4\n https://a.example/2.m3u8\nhttps://a.example/page\n")));
    ASSERT_EQ(workspaces.size(), 1u);
    const auto* batch = std::get_if<WorkspaceReview::Batch>(&workspaces[0].content);
    ASSERT_TRUE(batch && batch->batch);
    EXPECT_EQ(batch->batch->rows().size(), 3u);

    // 100 links are read; 101 are refused before reading, with the limit.
    std::vector<std::string> links;
    for (int i = 0; i < 101; ++i) links.push_back("https://a.example/" + std::to_string(i));
    EXPECT_FALSE(drop(linksData(links)));
    EXPECT_FALSE(intake->pendingDrop());
    EXPECT_EQ(model.state().status, "Drop at most 100 links at once.");
    links.pop_back();
    ASSERT_TRUE(dropAndRead(linksData(links)));
    ASSERT_EQ(workspaces.size(), 2u);
    batch = std::get_if<WorkspaceReview::Batch>(&workspaces[1].content);
    ASSERT_TRUE(batch && batch->batch);
    EXPECT_EQ(batch->batch->rows().size(), 100u);

    // One unusable line, a file location, or one byte over the budget: the
    // whole drop is refused.
    const std::string refused(LinkIntakeTexts::droppedRefused);
    std::string overBudget = "https://a.example/1.mp4";
    overBudget.append(DroppedLinkLimits::maxBytes + 1 - overBudget.size(), ' ');
    for (QMimeData* data : {textData("https://a.example/1.mp4\nhttps://a.example/2.mp4\nnot a link"),
                            linksData({"https://a.example/1.mp4", "file:///tmp/clip.mp4"}), textData(overBudget),
                            textData("   \n  ")}) {
        model.setStatus("earlier");
        EXPECT_TRUE(dropAndRead(data));
        EXPECT_EQ(model.state().status, refused);
    }
    EXPECT_EQ(reviews.size(), 1u);
    EXPECT_EQ(workspaces.size(), 2u);
    EXPECT_TRUE(model.queue()->localSnapshot().jobs.empty());
}

TEST_F(LinkIntakeTest, DropsAreRefusedWhileBusyAndEndSilentlyOnAnotherTab) {
    AppModel& model = start();
    model.setStatus("earlier");

    // A sheet of the window's is shown: refused without a word.
    presenting = true;
    EXPECT_FALSE(drop(linksData({"https://a.example/1.mp4"})));
    EXPECT_FALSE(intake->pendingDrop());
    presenting = false;

    // A second drop while the first is read is refused; the first goes on.
    EXPECT_TRUE(drop(linksData({"https://a.example/1.mp4"})));
    EXPECT_FALSE(drop(linksData({"https://a.example/2.mp4"})));
    ASSERT_TRUE(waitUntil([this] { return !intake->pendingDrop(); }));
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].url, "https://a.example/1.mp4");

    // The tab changes while the drop is read: its answer changes nothing.
    model.setStatus("earlier");
    EXPECT_TRUE(drop(linksData({"https://a.example/3.mp4"})));
    model.setMainTab(MainTab::library);
    EXPECT_FALSE(intake->pendingDrop());
    QTest::qWait(50);
    EXPECT_EQ(reviews.size(), 1u);
    EXPECT_EQ(model.state().status, "earlier");

    // The window shows a sheet by the time the items are read: nothing.
    EXPECT_TRUE(drop(textData("https://a.example/4.mp4")));
    presenting = true;
    ASSERT_TRUE(waitUntil([this] { return !intake->pendingDrop(); }));
    EXPECT_EQ(reviews.size(), 1u);
    EXPECT_EQ(model.state().status, "earlier");
    EXPECT_EQ(scheduler->pendingCount(), 3u);  // the time limits, which now do nothing
    scheduler->advance(DroppedLinkLimits::readTimeout);
    QTest::qWait(50);
    EXPECT_EQ(model.state().status, "earlier");
}

TEST_F(LinkIntakeTest, ADropNotReadInEightSecondsEndsWithItsSentence) {
    AppModel& model = start();
    auto silent = std::make_shared<SilentItem>();
    ASSERT_TRUE(intake->receiveDroppedLinks({silent}));
    ASSERT_TRUE(intake->pendingDrop());
    // Nothing else is taken while it waits.
    EXPECT_FALSE(intake->receiveDroppedLinks({std::make_shared<SilentItem>()}));

    scheduler->advance(DroppedLinkLimits::readTimeout - 1ms);
    QTest::qWait(20);
    EXPECT_TRUE(intake->pendingDrop());
    scheduler->advance(1ms);
    ASSERT_TRUE(waitUntil([this] { return !intake->pendingDrop(); }));
    EXPECT_EQ(model.state().status, LinkIntakeTexts::droppedUnread);

    // The late answer is ignored.
    model.setStatus("earlier");
    ASSERT_TRUE(silent->kept);
    silent->kept(std::string_view("https://a.example/late.mp4"));
    EXPECT_TRUE(reviews.empty());
    EXPECT_EQ(model.state().status, "earlier");

    // On another tab, the limit ends the drop silently.
    auto other = std::make_shared<SilentItem>();
    ASSERT_TRUE(intake->receiveDroppedLinks({other}));
    model.setMainTab(MainTab::saved);
    scheduler->advance(DroppedLinkLimits::readTimeout);
    QTest::qWait(20);
    EXPECT_EQ(model.state().status, "earlier");
    // No items at all: refused without a word.
    EXPECT_FALSE(intake->receiveDroppedLinks({}));
}

TEST_F(LinkIntakeTest, TheFieldTargetAndTitleSayWhatTheyAre) {
    start();
    QLineEdit* field = intake->linkField();
    EXPECT_EQ(field->objectName(), QStringLiteral("download-link"));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Download link"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Paste a video or file URL"));
    EXPECT_EQ(intake->downloadButton()->text(), QStringLiteral("Download"));
    EXPECT_EQ(intake->downloadButton()->toolTip(), QStringLiteral("Submit link immediately"));
    EXPECT_EQ(intake->reviewButton()->text(), QStringLiteral("Review\u2026"));
    EXPECT_EQ(intake->batchButton()->text(), QStringLiteral("Batch\u2026"));
    EXPECT_EQ(intake->subscriptionsButton()->objectName(), QStringLiteral("subscriptions-button"));
    EXPECT_EQ(intake->subscriptionsButton()->toolTip(),
              QStringLiteral("Follow channels and playlists locally while Tavro is open"));

    EXPECT_EQ(target->objectName(), QStringLiteral("download-link-drop"));
    EXPECT_EQ(target->accessibleName(), QStringLiteral("Drop links to review"));
    EXPECT_EQ(target->toolTip(), QStringLiteral("Drop HTTP or HTTPS links here, or click to focus the link field."));
    // The long label where it fits, the short one where it does not; the
    // target is never narrower than the short one.
    target->setFixedWidth(target->sizeHint().width());
    EXPECT_EQ(target->shownLabel(), QStringLiteral("Drop links to review"));
    target->setFixedWidth(target->minimumSizeHint().width());
    EXPECT_EQ(target->shownLabel(), QStringLiteral("Drop links"));
    EXPECT_LT(target->minimumSizeHint().width(), target->sizeHint().width());

    // Hovering links marks the target; other data is not taken.
    QMimeData links;
    links.setUrls({QUrl(QStringLiteral("https://a.example/1"))});
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &links, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(target->dropTargeted());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    EXPECT_FALSE(target->dropTargeted());
    QMimeData image;
    image.setData(QStringLiteral("image/png"), QByteArrayLiteral("\x89PNG"));
    QDragEnterEvent other(target->rect().center(), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
    other.setAccepted(false);
    QCoreApplication::sendEvent(target, &other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_FALSE(target->dropTargeted());

    WorkspaceTitle title(QStringLiteral("Downloads"), 1);
    EXPECT_EQ(title.countLabel()->text(), QStringLiteral("1 item"));
    title.setCount(0);
    EXPECT_EQ(title.countLabel()->text(), QStringLiteral("0 items"));
    title.setCount(12);
    EXPECT_EQ(title.countLabel()->text(), QStringLiteral("12 items"));
    title.setCount(std::nullopt);
    EXPECT_TRUE(title.countLabel()->isHidden());
    // The design's 22 points on a 13-point body, scaled to the desktop's font.
    EXPECT_DOUBLE_EQ(title.titleLabel()->font().pointSizeF(), QApplication::font().pointSizeF() * 22.0 / 13.0);
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(title.titleLabel());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Downloads"));
    EXPECT_GE(title.titleLabel()->minimumSizeHint().width(),
              title.titleLabel()->fontMetrics().horizontalAdvance(QStringLiteral("Downloads")));
}

}  // namespace
}  // namespace tavro
