// The model's link submission and destination helpers over a real queue in
// a temporary home: a pasted link downloaded from a local nginx, the
// refusals and their sentences, saving for later, quality checks of an HLS
// master one at a time, destinations and categories from the workspace,
// reviewed download controls, the clipboard and the folder chooser.

#include "app/model/app_model.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/model/app_services.h"
#include "app/model/app_settings.h"
#include "app/model/transfer_news.h"
#include "core/http/http_status_text.h"
#include "core/platform/generic_password_store.h"
#include "core/queue/control_messages.h"
#include "core/queue/queue_messages.h"
#include "core/util/cancellation.h"
#include "tests/app/app_test_environment.h"
#include "tests/app/recorded_desktop.h"
#include "tests/app/start_sentences.h"
#include "tests/support/engine_media.h"
#include "tests/support/nginx_server.h"
#include "tests/support/silent_listener.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::RecordedDesktop;
using testkit::waitUntil;
using State = JobSummary::State;

std::string failureText(const std::exception_ptr& failure) {
    if (!failure) return "(none)";
    try {
        std::rethrow_exception(failure);
    } catch (const EngineError& error) {
        return error.message();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
}

class AppModelSubmissionTest : public ::testing::Test {
protected:
    AppModelSubmissionTest() {
        environment = testkit::appEnvironmentIn(root.path());
        environment.searchPath = {"/usr/bin"};
        runtime = root.path() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~AppModelSubmissionTest() override {
        model.reset();
        services.reset();
    }

    AppModel& construct() {
        services = std::make_unique<AppServices>(AppPaths(environment),
                                                 std::make_unique<InMemoryGenericPasswordStore>());
        AppModelOptions options;
        options.desktop = desktop;
        options.runtimeDirectory = runtime;
        options.allowedPeerPaths = std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()};
        options.browserRoot = root.path() / "browsers";
        options.browserStatusInterval = std::chrono::hours(1);
        model = std::make_unique<AppModel>(*services, std::move(options));
        finished = std::make_shared<bool>(false);
        QObject::connect(model.get(), &AppModel::startupFinished, [flag = finished] { *flag = true; });
        return *model;
    }

    AppModel& start() {
        construct();
        EXPECT_TRUE(waitUntil([this] { return *finished; })) << "the start-up did not finish";
        return *model;
    }

    // Submits and waits for the model's answer.
    bool submit(const std::string& link, const PastedLinkChoices& choices = {}) {
        auto answer = std::make_shared<std::optional<bool>>();
        model->enqueuePastedURL(link, choices, [answer](bool confirmed) { *answer = confirmed; });
        EXPECT_TRUE(waitUntil([&] { return answer->has_value(); })) << link;
        EXPECT_FALSE(model->state().isSubmittingURL);
        return answer->value_or(false);
    }

    QualityCheckOutcome check(const std::string& link, std::stop_token caller = {}) {
        auto outcome = std::make_shared<std::optional<QualityCheckOutcome>>();
        model->checkAvailableQuality(link, caller, [outcome](QualityCheckOutcome o) { *outcome = std::move(o); });
        EXPECT_TRUE(waitUntil([&] { return outcome->has_value(); }, 120s)) << link;
        return outcome->value_or(QualityCheckOutcome{});
    }

    void edit(DownloadWorkspaceEdit::Value value) {
        DownloadWorkspaceEdit change{std::move(value)};
        const auto refused = model->queue()->editWorkspace(change, model->queue()->workspace().revision);
        ASSERT_EQ(refused, std::nullopt) << refused->message();
        const auto revision = model->queue()->workspace().revision;
        ASSERT_TRUE(waitUntil([&] { return model->state().workspace.revision == revision; }));
    }

    std::string queueNamed(const std::string& name) {
        for (const auto& queue : model->queue()->workspace().queues)
            if (queue.name == name) return queue.id;
        ADD_FAILURE() << "no queue " << name;
        return {};
    }

    testkit::TempFolder root{"tavro-submission"};
    AppEnvironment environment;
    fs::path runtime;
    std::shared_ptr<RecordedDesktop> desktop = std::make_shared<RecordedDesktop>();
    std::unique_ptr<AppServices> services;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<bool> finished;
};

TEST_F(AppModelSubmissionTest, APastedLinkDownloadsFromNginxToDone) {
    testkit::TempFolder www{"tavro-submission-www"};
    testkit::makeProgressiveClip(www.path() / "clip.mp4", 2);
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    AppModel& model = start();

    EXPECT_TRUE(submit("  " + nginx.url("/clip.mp4") + "\n"));
    const std::string status = model.state().status;
    EXPECT_TRUE(status == "Queued." || status == "Download is running." || status == "Already saved. Check Library.")
        << status;
    EXPECT_EQ(model.state().lastSubmissionCode, std::nullopt);

    ASSERT_TRUE(waitUntil([&] {
        const auto& library = model.state().libraryJobs;
        return library.size() == 1 && library[0].state == State::done;
    }, 120s));
    const JobSummary done = model.state().libraryJobs[0];
    ASSERT_TRUE(done.path);
    EXPECT_EQ(testkit::readFile(*done.path), testkit::readFile(www.path() / "clip.mp4"));
}

// Pasted one after another, as a user does: a small file that finishes at
// once and a link the server has no file for. Each has ended by the time
// its admission's sentence shows; the status line shows that sentence and
// then the download's news, which is never dropped for it.
TEST_F(AppModelSubmissionTest, APastedDownloadThatEndsAtOnceIsToldAfterItsAdmissionsSentence) {
    testkit::TempFolder www{"tavro-submission-news"};
    constexpr int kRounds = 5;
    for (int round = 1; round <= kRounds; ++round)
        testkit::writeFile(www.path() / ("small-" + std::to_string(round) + ".bin"), std::string(4096, 's'));
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path()});
    AppModel& model = start();
    ASSERT_TRUE(testkit::startSaidItsSentences(model));
    std::vector<std::string> shown;
    QObject::connect(&model, &AppModel::changed, [&] {
        if (shown.empty() || shown.back() != model.state().status) shown.push_back(model.state().status);
    });

    for (int round = 1; round <= kRounds; ++round) {
        for (const bool served : {true, false}) {
            const std::string link =
                nginx.url((served ? "/small-" : "/missing-") + std::to_string(round) + ".bin");
            shown.clear();
            ASSERT_TRUE(submit(link)) << link;
            ASSERT_TRUE(model.state().lastSubmittedJobId) << link;
            const std::string jobId = *model.state().lastSubmittedJobId;
            std::string news = "(the download has not ended)";
            const bool told = waitUntil([&] {
                const auto index = model.state().libraryJobs.indexOf(jobId);
                if (!index) return false;
                const std::string name = TransferNews::nameOf(model.state().libraryJobs[*index]);
                news = served ? TransferNews::finished(name) : TransferNews::failed(name, httpStatusSentence(404));
                return model.state().status == news;
            }, 5s);
            EXPECT_TRUE(told) << "round " << round << ", " << link << ": the status line says \""
                              << model.state().status << "\", not \"" << news << "\"";
            // The admission's sentence was shown, then the news.
            const auto admitted = std::find_if(shown.begin(), shown.end(), [](const std::string& sentence) {
                return sentence == "Queued." || sentence == "Download is running.";
            });
            EXPECT_NE(admitted, shown.end()) << link;
            EXPECT_EQ(shown.back(), news) << link;
        }
    }
}

TEST_F(AppModelSubmissionTest, RefusalsSayWhyBeforeAnythingReachesTheQueue) {
    AppModel& restoring = construct();
    // While the library is restored: ignored, nothing changes.
    bool answered = false;
    bool answer = true;
    restoring.enqueuePastedURL("https://media.example/a.zip", {}, [&](bool confirmed) {
        answered = true;
        answer = confirmed;
    });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
    EXPECT_EQ(restoring.state().status, "");
    ASSERT_TRUE(waitUntil([this] { return *finished; }));
    AppModel& model = *this->model;

    const std::string invalid(SubmissionMessages::invalidLink);
    const std::string noHeight(SubmissionMessages::noSelectableHeight);
    struct Case {
        std::string link;
        std::optional<std::int64_t> height;
        std::string status;
    };
    const std::vector<Case> cases{
        {"ftp://media.example/a.mp4", std::nullopt, invalid},
        {"https://user@media.example/a.mp4", std::nullopt, invalid},
        {"https://media.example/a.mp4#t=1", std::nullopt, invalid},
        {"not a link", std::nullopt, invalid},
        {"https://media.example/a.mp4", 720, noHeight},
        {"https://media.example/a.zip", 720, noHeight},
        {"https://media.example/master.m3u8", 0, noHeight},
        {"https://media.example/master.m3u8", 16'385, noHeight},
    };
    for (const auto& c : cases) {
        PastedLinkChoices choices;
        choices.heightLimit = c.height;
        EXPECT_FALSE(submit(c.link, choices)) << c.link;
        EXPECT_EQ(model.state().status, c.status) << c.link;
        EXPECT_EQ(model.state().lastSubmissionCode, std::nullopt) << c.link;
    }
    EXPECT_TRUE(model.queue()->localSnapshot().jobs.empty());

    // The highest height is taken, as the job's selection.
    PastedLinkChoices later;
    later.downloadLater = true;
    later.heightLimit = 16'384;
    EXPECT_TRUE(submit("https://media.example/master.m3u8", later));
    const auto jobs = model.queue()->localSnapshot().jobs;
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(jobs[0].capture && jobs[0].capture->selection);
    EXPECT_EQ(jobs[0].capture->selection->mode, Selection::Mode::heightLimit);
    EXPECT_EQ(jobs[0].capture->selection->height, 16'384);

    // A second submission while one waits for the queue is ignored.
    later.heightLimit.reset();
    auto first = std::make_shared<std::optional<bool>>();
    model.enqueuePastedURL("https://media.example/b.zip", later, [first](bool ok) { *first = ok; });
    EXPECT_TRUE(model.state().isSubmittingURL);
    const std::string before = model.state().status;
    bool second = true;
    model.enqueuePastedURL("bad link", later, [&](bool ok) { second = ok; });
    EXPECT_FALSE(second);
    EXPECT_EQ(model.state().status, before);
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    EXPECT_TRUE(first->value());
    EXPECT_EQ(model.queue()->localSnapshot().jobs.size(), 2u);
}

// Links handed over from outside the window while another submission runs
// are not refused: each waits its turn, in the order they came, and hears
// its own outcome. The window's own second submission is still refused.
TEST_F(AppModelSubmissionTest, LinksHandedOverTogetherWaitTheirTurnAndEachHearsItsOwnOutcome) {
    AppModel& model = start();
    PastedLinkChoices later;
    later.downloadLater = true;
    auto pasted = std::make_shared<std::optional<bool>>();
    model.enqueuePastedURL("https://media.example/pasted.zip", later, [pasted](bool ok) { *pasted = ok; });
    ASSERT_TRUE(model.state().isSubmittingURL);

    const std::vector<std::string> links{"https://media.example/one.zip", "bad link",
                                         "https://media.example/pasted.zip", "https://media.example/two.zip"};
    auto outcomes = std::make_shared<std::vector<std::optional<SubmissionOutcome>>>(links.size());
    auto order = std::make_shared<std::vector<std::size_t>>();
    for (std::size_t i = 0; i < links.size(); ++i) {
        model.enqueueHandedOverURL(links[i], later, [outcomes, order, i](const SubmissionOutcome& outcome) {
            (*outcomes)[i] = outcome;
            order->push_back(i);
        });
    }
    bool second = true;
    model.enqueuePastedURL("https://media.example/three.zip", later, [&](bool ok) { second = ok; });
    EXPECT_FALSE(second) << "the window's own submissions stay one at a time";

    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(outcomes->begin(), outcomes->end(), [](const auto& o) { return o.has_value(); });
    }));
    EXPECT_EQ(*pasted, std::optional<bool>(true));
    EXPECT_EQ(*order, (std::vector<std::size_t>{0, 1, 2, 3}));
    const auto rowOf = [&](const std::string& link) -> std::optional<std::string> {
        for (const auto& row : model.queue()->list())
            if (row.sourceURL == link) return row.jobId;
        return std::nullopt;
    };
    ASSERT_TRUE(rowOf(links[0]) && rowOf(links[3]));
    EXPECT_EQ((*outcomes)[0], (SubmissionOutcome{true, std::string(SubmissionMessages::savedForLater), rowOf(links[0])}));
    EXPECT_EQ((*outcomes)[1], (SubmissionOutcome{false, std::string(SubmissionMessages::invalidLink), std::nullopt}));
    EXPECT_EQ((*outcomes)[2], (SubmissionOutcome{false, std::string(QueueMessages::savedAlready), std::nullopt}));
    EXPECT_EQ((*outcomes)[3], (SubmissionOutcome{true, std::string(SubmissionMessages::savedForLater), rowOf(links[3])}));
    EXPECT_FALSE(model.state().isSubmittingURL);
    EXPECT_EQ(model.queue()->list().size(), 3u);
}

TEST_F(AppModelSubmissionTest, SavedForLaterAndAFullQueueReportTheQueuesAnswers) {
    AppModel& model = start();
    PastedLinkChoices later;
    later.downloadLater = true;
    later.checkedBytes = 1234;  // a size is kept only for a download now
    EXPECT_TRUE(submit("https://media.example/kept.zip", later));
    EXPECT_EQ(model.state().status, SubmissionMessages::savedForLater);
    ASSERT_EQ(model.state().activeJobs.size(), 1u);
    EXPECT_EQ(model.state().activeJobs[0].state, State::waiting);
    ASSERT_TRUE(model.state().activeJobs[0].capture);
    EXPECT_EQ(model.state().activeJobs[0].capture->expectedBytes, std::nullopt);

    // The same link again is refused by the queue, without a code.
    EXPECT_FALSE(submit("https://media.example/kept.zip", later));
    EXPECT_EQ(model.state().status, QueueMessages::savedAlready);
    EXPECT_EQ(model.state().lastSubmissionCode, std::nullopt);

    for (int i = 1; i < 32; ++i) {
        CaptureJob held = *CaptureJob::fromPastedURL("https://media.example/held-" + std::to_string(i) + ".zip");
        ASSERT_EQ(model.queue()->enqueueWaiting(held), std::nullopt) << i;
    }
    EXPECT_FALSE(submit("https://media.example/one-more.mp4"));
    EXPECT_EQ(model.state().lastSubmissionCode, "queueFull");
    EXPECT_EQ(model.state().status, QueueMessages::tooManyUnfinished);
    EXPECT_FALSE(submit("https://media.example/one-more.zip", later));
    EXPECT_EQ(model.state().lastSubmissionCode, std::nullopt);
    EXPECT_EQ(model.state().status, QueueMessages::tooManyUnfinished);
}

TEST_F(AppModelSubmissionTest, AJobInAStoppedQueueSaysWhichQueueHoldsIt) {
    AppModel& model = start();
    edit(DownloadWorkspaceEdit::CreateQueue{"Night"});
    const std::string night = queueNamed("Night");
    edit(DownloadWorkspaceEdit::SetQueueStopped{night, true});

    PastedLinkChoices choices;
    choices.queueId = night;
    EXPECT_TRUE(submit("http://127.0.0.1:9/night.mp4", choices));
    EXPECT_EQ(model.state().status, "Queued in Night. Start that queue to release it.");

    edit(DownloadWorkspaceEdit::CreateQueue{"Day"});
    const std::string day = queueNamed("Day");
    edit(DownloadWorkspaceEdit::SetQueueStopped{day, true});
    edit(DownloadWorkspaceEdit::SetQueueStopped{day, false});
    choices.queueId = day;
    // Refused or queued, a running queue never names itself; the download
    // itself fails on the closed port.
    submit("http://127.0.0.1:9/day.mp4", choices);
    EXPECT_EQ(model.state().status.find("Queued in"), std::string::npos) << model.state().status;
}

TEST_F(AppModelSubmissionTest, QualityChecksRunOneAtATimeAndAStoppedOneMakesRoomForTheNext) {
    testkit::TempFolder www{"tavro-submission-hls"};
    testkit::makeEncryptedHlsMaster(www.path());
    testkit::NginxServer nginx(testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
    testkit::SilentListener silent;
    AppModel& model = start();

    const auto invalid = check("https://user:secret@media.example/master.m3u8");
    EXPECT_EQ(failureText(invalid.failure), SubmissionMessages::qualityCheckInvalidLink);

    // A check that hangs on a server that never answers holds the slot.
    std::stop_source caller;
    auto first = std::make_shared<std::optional<QualityCheckOutcome>>();
    model.checkAvailableQuality("http://127.0.0.1:" + std::to_string(silent.port()) + "/live.m3u8",
                                caller.get_token(), [first](QualityCheckOutcome o) { *first = std::move(o); });
    EXPECT_TRUE(model.qualityCheckRunning());
    ASSERT_TRUE(silent.connectionArrived(30s));
    const auto refused = check(nginx.url("/master.m3u8"));
    EXPECT_EQ(failureText(refused.failure), SubmissionMessages::qualityCheckBusy);
    EXPECT_FALSE(first->has_value());

    // Its caller stops waiting: the probe ends as cancelled and the next
    // check is taken.
    caller.request_stop();
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    EXPECT_EQ(failureText(first->value().failure), "cancelled");
    EXPECT_FALSE(first->value().result);
    EXPECT_FALSE(model.qualityCheckRunning());

    const auto found = check(nginx.url("/master.m3u8"));
    ASSERT_TRUE(found.result) << failureText(found.failure);
    std::set<std::int64_t> heights;
    for (const auto& format : found.result->formats)
        if (format.height) heights.insert(*format.height);
    EXPECT_EQ(heights, (std::set<std::int64_t>{120, 240}));
    EXPECT_FALSE(model.qualityCheckRunning());
}

TEST_F(AppModelSubmissionTest, DestinationsAndCategoriesComeFromTheWorkspace) {
    AppModel& model = start();
    const fs::path videos = root.path() / "videos";
    fs::create_directories(videos);
    edit(DownloadWorkspaceEdit::CreateCategory{"Videos", videos.string(), "media.example"});
    edit(DownloadWorkspaceEdit::CreateCategory{"Clips", std::nullopt, "clips.example"});
    std::string videosId, clipsId;
    for (const auto& category : model.state().workspace.categories) {
        if (category.name == "Videos") videosId = category.id;
        if (category.name == "Clips") clipsId = category.id;
    }
    ASSERT_FALSE(videosId.empty());
    ASSERT_FALSE(clipsId.empty());
    const std::string output = model.settings().outputDirectory.string();

    DownloadDestination empty;
    empty.folder = "";
    DownloadDestination elsewhere;
    elsewhere.folder = "/srv/elsewhere";
    const DownloadDestination nameOnly;  // no folder of its own
    struct Case {
        std::optional<DownloadDestination> destination;
        std::optional<std::string> category;
        std::string folder;
    };
    const std::vector<Case> folders{
        {elsewhere, videosId, "/srv/elsewhere"},
        {empty, videosId, ""},
        {nameOnly, videosId, videos.string()},
        {std::nullopt, videosId, videos.string()},
        {std::nullopt, clipsId, output},
        {std::nullopt, std::string("unknown"), output},
        {std::nullopt, std::nullopt, output},
    };
    for (std::size_t i = 0; i < folders.size(); ++i)
        EXPECT_EQ(model.destinationFolder(folders[i].destination, folders[i].category), folders[i].folder) << i;

    const std::vector<std::pair<std::string, std::string>> categories{
        {"https://media.example/a.mp4", "Videos"},
        {"HTTPS://MEDIA.Example/a.mp4", "Videos"},
        {"https://clips.example/x", "Clips"},
        {"https://www.media.example/a.mp4", ""},
        {"https://example/a.mp4", ""},
        {"not a link", ""},
        {"/relative/path", ""},
    };
    for (const auto& [link, name] : categories) {
        const auto found = model.matchingCategory(link);
        EXPECT_EQ(found ? found->name : std::string(), name) << link;
    }
}

TEST_F(AppModelSubmissionTest, TheWorkspaceIsUnavailableOnlyOnceAnUnreadableOneWasListed) {
    {
        AppModel& model = construct();
        EXPECT_TRUE(model.state().workspace.revision.empty());
        EXPECT_FALSE(model.workspaceUnavailable());
        ASSERT_TRUE(waitUntil([this] { return *finished; }));
        EXPECT_FALSE(model.workspaceUnavailable());
    }
    model.reset();
    testkit::writeFile(services->paths().support() / "jobs.workspace.json", "{not json");
    services.reset();
    AppModel& unreadable = start();
    EXPECT_TRUE(unreadable.workspaceUnavailable());
}

TEST_F(AppModelSubmissionTest, AStaleDownloadControlReviewChangesNothingAndSaysHowMany) {
    AppModel& model = start();
    edit(DownloadWorkspaceEdit::CreateQueue{"Held"});
    PastedLinkChoices choices;
    choices.queueId = queueNamed("Held");
    edit(DownloadWorkspaceEdit::SetQueueStopped{*choices.queueId, true});
    ASSERT_TRUE(submit("http://127.0.0.1:9/one.mp4", choices));
    ASSERT_TRUE(submit("http://127.0.0.1:9/two.mp4", choices));

    DownloadControlBatch stale = model.queue()->reviewDownloadControls();
    std::vector<std::string> ids;
    for (const auto& row : stale.rows()) ids.push_back(row.job.jobId);
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(submit("http://127.0.0.1:9/three.mp4", choices));

    auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
    model.controlDownloads(stale, ids, [answer](std::optional<std::string> refusal) { *answer = refusal; });
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(answer->value(), std::string(ControlMessages::batchStale));
    EXPECT_EQ(model.state().status, std::string(ControlMessages::batchStale) + " 2 selected downloads were not changed.");
    for (const auto& job : model.queue()->localSnapshot().jobs) EXPECT_EQ(job.state, State::queued) << job.jobId;

    DownloadControlBatch fresh = model.queue()->reviewDownloadControls();
    answer->reset();
    model.controlDownloads(fresh, {ids[0]}, [answer](std::optional<std::string> refusal) { *answer = refusal; });
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(answer->value(), std::nullopt);
    EXPECT_EQ(model.state().status, SubmissionMessages::controlsApplied);
    for (const auto& job : model.state().activeJobs)
        EXPECT_EQ(job.state, job.jobId == ids[0] ? State::paused : State::queued) << job.jobId;
}

TEST_F(AppModelSubmissionTest, CopyingAndChoosingAFolderGoThroughTheDesktop) {
    AppModel& model = start();
    EXPECT_TRUE(model.copyString("https://media.example/a.mp4?token=secret123&x=1", "link"));
    EXPECT_EQ(model.state().status, "Copied link.");
    ASSERT_EQ(desktop->copies().size(), 1u);
    EXPECT_EQ(desktop->copies()[0].find("secret123"), std::string::npos) << desktop->copies()[0];

    desktop->clipboardWorks = false;
    EXPECT_FALSE(model.copyString("/home/user/file.mp4", "path"));
    EXPECT_EQ(model.state().status, "Could not copy path.");

    desktop->chosen = root.path() / "picked";
    EXPECT_EQ(model.pickFolder(root.path()), root.path() / "picked");
    desktop->chosen.reset();
    EXPECT_EQ(model.pickFolder(root.path()), std::nullopt);
    EXPECT_EQ(desktop->choseFrom(), (std::vector<fs::path>{root.path(), root.path()}));

    // The folder is made only where the preflight finds it usable.
    const fs::path made = root.path() / "downloads" / "deep" / "folder";
    AppModel::ensureOutputDirectoryIfReady(made);
    EXPECT_TRUE(fs::is_directory(made));
    const fs::path underFile = root.path() / "plain-file" / "folder";
    testkit::writeFile(root.path() / "plain-file", "x");
    AppModel::ensureOutputDirectoryIfReady(underFile);
    EXPECT_FALSE(fs::exists(underFile));
}

}  // namespace
}  // namespace tavro
