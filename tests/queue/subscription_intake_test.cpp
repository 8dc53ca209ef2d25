// A followed channel's new items reach the queue through the admission of
// every download: under "sub-" ids, with the subscription's choices, at most
// its items per poll, skipping what is known, and stopping at the first
// refusal with the rows queued so far kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/extract/yt_dlp_extractor.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/runtime/sleeper.h"
#include "core/model/library_key.h"
#include "core/model/media_archive.h"
#include "core/model/media_subscription.h"
#include "core/queue/job_queue.h"
#include "core/queue/queue_messages.h"
#include "core/queue/queue_row_helpers.h"
#include "core/queue/subscription_intake.h"
#include "tests/support/extract_fake_tool.h"
#include "tests/support/file_contents.h"
#include "tests/support/process_table.h"
#include "tests/support/queue_fixture.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using testkit::QueueFixture;
using testkit::sampleQueueRow;
using State = JobSummary::State;

const std::string categoryId = "8A1E4C1E-0000-4000-8000-000000000001";

MediaSubscription channel() {
    MediaSubscription s;
    s.id = "channel-one";
    s.title = "Channel";
    s.feedURL = "https://videos.example/@one";
    s.maxItemsPerPoll = 25;
    return s;
}

CollectionItem item(const std::string& id, const std::string& url, const std::string& title = "Title") {
    return CollectionItem{id, url, title};
}

// Ends in "-" and 12 lower-case hexadecimal digits.
bool hasRandomTail(const std::string& jobId) {
    if (jobId.size() < 13 || jobId[jobId.size() - 13] != '-') return false;
    return jobId.find_first_not_of("0123456789abcdef", jobId.size() - 12) == std::string::npos;
}

std::vector<CollectionItem> numbered(int from, int to) {
    std::vector<CollectionItem> items;
    for (int i = from; i < to; ++i) {
        items.push_back(item("v" + std::to_string(i), "https://cdn.example/v" + std::to_string(i) + ".mp4"));
    }
    return items;
}

struct IntakeTest : ::testing::Test {
    QueueFixture fixture;
    std::shared_ptr<JobQueue> queue;

    void SetUp() override { restart(); }

    void restart() {
        queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
    }

    std::vector<std::string> rowIds() const {
        std::vector<std::string> ids;
        for (const auto& row : queue->list()) ids.push_back(row.jobId);
        return ids;
    }

    // An earlier download of `url` as the subscription's intake would admit
    // it, recorded in the archive with its file in `folder`.
    fs::path recordEarlier(const std::string& url, const MediaSubscription& subscription, const fs::path& folder,
                           const DownloadPreferences& preferences = {}) {
        CaptureJob capture = *CaptureJob::fromPastedURL(url);
        capture.selection = subscription.selection;
        capture = preferences.applying(capture);
        const fs::path file = folder / (capture.jobId + ".mp4");
        testkit::writeFile(file, "earlier media bytes");
        MediaArchive::besideJobsFile(fixture.jobsFile()).record(capture, file);
        return file;
    }
};

TEST_F(IntakeTest, QueuesNewItemsWithTheSubscriptionsChoices) {
    DownloadWorkspaceDefinitions workspace;
    const fs::path music = fixture.output() / "Music";
    fs::create_directory(music);
    workspace.categories.push_back(workspace.makeCategory(categoryId, "Music", music.string(), std::nullopt));
    fixture.writeWorkspace(workspace);
    restart();

    MediaSubscription subscription = channel();
    subscription.selection = {Selection::Mode::heightLimit, 720, {}};
    subscription.output = MediaOutput{MediaOutput::Audio::m4a, {}, {}, false};
    subscription.categoryId = categoryId;
    const std::string longTitle(600, 't');
    const auto result = queue->enqueueSubscriptionItems(
        {item(" v1\n", "https://cdn.example/one.mp4", "  First  "), item("v2", "https://cdn.example/two.webm", longTitle),
         item("v3", "https://cdn.example/clips/three.mp4", " \n ")},
        subscription);

    EXPECT_FALSE(result.rejectedError);
    EXPECT_EQ(result.enqueuedItemIDs, (std::vector<std::string>{"v1", "v2", "v3"}));
    EXPECT_EQ(result.skippedDuplicateCount, 0);
    const auto rows = queue->list();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_TRUE(row.jobId.starts_with("sub-channel--") && hasRandomTail(row.jobId)) << row.jobId;
        EXPECT_EQ(row.jobId.size(), 25u);
        EXPECT_EQ(result.enqueuedJobIDs.at(result.enqueuedItemIDs[i]), row.jobId);
        EXPECT_EQ(row.state, State::queued);
        ASSERT_TRUE(row.capture);
        EXPECT_EQ(row.capture->selection, subscription.selection);
        EXPECT_EQ(row.capture->output, subscription.output);
        EXPECT_EQ(row.capture->categoryId, categoryId);
        EXPECT_FALSE(row.capture->queueId);
        EXPECT_EQ(row.admittedFolder, fs::weakly_canonical(music).string());
    }
    EXPECT_EQ(rows[0].title, "First");
    EXPECT_EQ(rows[1].title, std::string(512, 't'));
    EXPECT_EQ(rows[2].title, "three");  // a blank title keeps the one from the link
    EXPECT_NE(rows[0].jobId, rows[1].jobId);
    // Saved before they show, as every admission.
    EXPECT_EQ(fixture.savedRows().size(), 3u);
    EXPECT_EQ(queue->destinationDirectoryForSubscription(categoryId, std::nullopt), fs::weakly_canonical(music));
}

TEST_F(IntakeTest, KnownRepeatedAndQueuedItemsAreSkipped) {
    // A row per state for the links b to f; "failed" does not count.
    const std::vector<std::pair<std::string, State>> existing = {
        {"done", State::done}, {"queued", State::queued}, {"waiting", State::waiting}, {"failed", State::error}};
    std::vector<JobSummary> rows;
    for (const auto& [id, state] : existing) rows.push_back(sampleQueueRow(id, state));
    fixture.writeRows(rows);
    restart();

    MediaSubscription subscription = channel();
    subscription.recordKnownItem("known-id");
    subscription.recordKnownItem(Completeness::libraryKey("https://cdn.example/known-link.mp4"));
    const auto result = queue->enqueueSubscriptionItems(
        {
            item("known-id", "https://cdn.example/fresh-1.mp4"),
            item("other-id", "https://cdn.example/known-link.mp4"),
            item("a", "https://cdn.example/a.mp4"),
            item("a-again", "https://cdn.example/a.mp4"),            // same link, other id
            item("a", "https://cdn.example/a-mirror.mp4"),           // same id, other link
            item("", "https://cdn.example/blank.mp4"),               // identified by its link
            item("d", "https://cdn.example/done.mp4"),               // a finished row has it
            item("q", "https://video.example/watch?v=queued"),       // a queued row's page
            item("w", "https://cdn.example/waiting.mp4"),            // a saved row has it
            item("f", "https://cdn.example/failed.mp4"),             // a failed row does not count
        },
        subscription);
    EXPECT_FALSE(result.rejectedError) << result.rejectedError->message();
    const std::string blankKey = Completeness::libraryKey("https://cdn.example/blank.mp4");
    EXPECT_EQ(result.enqueuedItemIDs, (std::vector<std::string>{"a", blankKey, "f"}));
    EXPECT_EQ(result.skippedDuplicateCount, 7);
    EXPECT_EQ(queue->list().size(), existing.size() + 3);

    // The same feed again: everything is in the queue now.
    const auto again = queue->enqueueSubscriptionItems({item("a", "https://cdn.example/a.mp4")}, channel());
    EXPECT_TRUE(again.enqueuedItemIDs.empty());
    EXPECT_EQ(again.skippedDuplicateCount, 1);
}

TEST_F(IntakeTest, AtMostItsItemsPerPoll) {
    MediaSubscription subscription = channel();
    subscription.maxItemsPerPoll = 5;
    std::vector<CollectionItem> items = numbered(0, 3);
    items.push_back(item("dup", "https://cdn.example/v1.mp4"));  // skipped before the fifth
    for (const auto& more : numbered(3, 20)) items.push_back(more);
    items.insert(items.begin() + 9, item("late-dup", "https://cdn.example/v0.mp4"));  // after the fifth

    const auto result = queue->enqueueSubscriptionItems(items, subscription);
    EXPECT_EQ(result.enqueuedItemIDs, (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"}));
    EXPECT_EQ(result.skippedDuplicateCount, 1);
    EXPECT_FALSE(result.rejectedError);
    EXPECT_EQ(queue->list().size(), 5u);
}

TEST_F(IntakeTest, TheFirstRefusalStopsTheCallAndKeepsWhatWasQueued) {
    const fs::path output = fixture.output();
    struct Case {
        const char* what;
        std::function<void(MediaSubscription&)> subscription;
        CollectionItem third;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"a link that is no web link", [](auto&) {}, item("x", "ftp://cdn.example/x.mp4"),
         "Invalid item URL in subscription feed."},
        {"a link with credentials", [](auto&) {}, item("x", "https://user:pw@cdn.example/x.mp4"),
         "Invalid item URL in subscription feed."},
        {"an output choice a plain file cannot have",
         [](auto& s) { s.output = MediaOutput{MediaOutput::Audio::mp3, {}, {}, false}; },
         item("x", "https://cdn.example/x.zip"), "Output choices apply to media, not arbitrary files."},
        {"a destination folder replaced by a file",
         [&](auto& s) { s.destination = DownloadDestination{(output / "gone").string(), {}, {}}; },
         item("x", "https://cdn.example/x.mp4"), ""},
    };
    for (const auto& c : cases) {
        QueueFixture fixture;
        auto queue = fixture.make();
        ASSERT_EQ(queue->loadPersisted(), std::nullopt);
        MediaSubscription subscription = channel();
        c.subscription(subscription);
        std::vector<CollectionItem> items = numbered(0, 2);
        items.push_back(c.third);
        items.push_back(item("after", "https://cdn.example/after.mp4"));
        items.push_back(item("v0", "https://cdn.example/v0.mp4"));
        if (std::string(c.what) == "a destination folder replaced by a file") {
            // The folder is there for the first two and not for the third.
            fs::create_directories(output / "gone");
            const auto first = queue->enqueueSubscriptionItems(numbered(0, 2), subscription);
            ASSERT_FALSE(first.rejectedError) << first.rejectedError->message();
            fs::remove(output / "gone");
            testkit::writeFile(output / "gone", "a file where the folder was");
            items.erase(items.begin(), items.begin() + 2);
        }
        const auto result = queue->enqueueSubscriptionItems(items, subscription);
        ASSERT_TRUE(result.rejectedError) << c.what;
        if (!c.sentence.empty()) {
            EXPECT_EQ(result.rejectedError->message(), c.sentence) << c.what;
        }
        EXPECT_EQ(queue->list().size(), 2u) << c.what;
        // The item after the stop is neither queued nor counted.
        EXPECT_EQ(result.skippedDuplicateCount, 0) << c.what;
        EXPECT_EQ(fixture.savedRows().size(), 2u) << c.what;
    }
}

TEST_F(IntakeTest, ASubscriptionThatBreaksItsRulesQueuesNothing) {
    MediaSubscription invalid = channel();
    invalid.pollIntervalSeconds = 60;
    auto result = queue->enqueueSubscriptionItems(numbered(0, 3), invalid);
    ASSERT_TRUE(result.rejectedError);
    EXPECT_EQ(result.rejectedError->message(), "Choose a poll interval between 15 minutes and 7 days.");

    MediaSubscription unknownCategory = channel();
    unknownCategory.categoryId = categoryId;
    result = queue->enqueueSubscriptionItems(numbered(0, 3), unknownCategory);
    ASSERT_TRUE(result.rejectedError);
    EXPECT_EQ(result.rejectedError->kind(), EngineError::Case::badManifest);
    EXPECT_EQ(result.rejectedError->message(),
              "The subscription's category changed. Update the subscription and try again.");
    EXPECT_TRUE(queue->list().empty());
    EXPECT_FALSE(fs::exists(fixture.jobsFile()));
}

// The caps of every admission hold for subscriptions: a full queue stops the
// check with the protocol's sentence, and the items left over wait for the
// next check instead of growing the job file.
TEST_F(IntakeTest, AFullQueueLeavesTheRestForTheNextCheck) {
    std::vector<JobSummary> rows;
    for (int i = 0; i < 30; ++i) rows.push_back(sampleQueueRow("held" + std::to_string(i), State::waiting));
    for (int i = 0; i < 480; ++i) rows.push_back(sampleQueueRow("done" + std::to_string(i), State::done));
    fixture.writeRows(rows);
    restart();

    MediaSubscription subscription = channel();
    auto result = queue->enqueueSubscriptionItems(numbered(0, 10), subscription);
    EXPECT_EQ(result.enqueuedItemIDs, (std::vector<std::string>{"v0", "v1"}));
    ASSERT_TRUE(result.rejectedError);
    EXPECT_EQ(result.rejectedError->message(), QueueMessages::tooManyUnfinished);
    EXPECT_EQ(queue->list().size(), 512u);
    EXPECT_EQ(fixture.savedRows().size(), 512u);

    // With room for unfinished rows, the library's own limit holds.
    result = queue->enqueueSubscriptionItems(numbered(2, 10), subscription, IPCDownloadLimits(513, 40));
    EXPECT_EQ(result.enqueuedItemIDs, (std::vector<std::string>{"v2"}));
    ASSERT_TRUE(result.rejectedError);
    EXPECT_EQ(result.rejectedError->message(), QueueMessages::libraryFull);
    EXPECT_EQ(queue->list().size(), 513u);
}

TEST_F(IntakeTest, EarlierDownloadsInTheArchiveAreKnown) {
    MediaSubscription subscription = channel();
    // A verified copy, and a copy whose file is gone: both known, also after
    // the preferences changed what a new admission would ask for.
    recordEarlier("https://cdn.example/kept.mp4", subscription, fixture.output());
    fs::remove(recordEarlier("https://cdn.example/gone.mp4", subscription, fixture.output()));
    // Recorded under a height ceiling the preferences add.
    DownloadPreferences preferences;
    preferences.maxHeight = 720;
    queue->setPreferences(preferences);
    fs::remove(recordEarlier("https://cdn.example/capped.mp4", subscription, fixture.output(), preferences));

    for (const char* link : {"https://cdn.example/kept.mp4", "https://cdn.example/gone.mp4",
                             "https://cdn.example/capped.mp4"}) {
        EXPECT_TRUE(queue->isItemKnownOrArchived(link, subscription.selection, std::nullopt, std::nullopt,
                                                 std::nullopt))
            << link;
    }
    const auto result = queue->enqueueSubscriptionItems(
        {item("k", "https://cdn.example/kept.mp4"), item("g", "https://cdn.example/gone.mp4"),
         item("c", "https://cdn.example/capped.mp4"), item("n", "https://cdn.example/new.mp4")},
        subscription);
    EXPECT_FALSE(result.rejectedError) << result.rejectedError->message();
    EXPECT_EQ(result.enqueuedItemIDs, std::vector<std::string>{"n"});
    EXPECT_EQ(result.skippedDuplicateCount, 3);

    // Another quality is another output; a queue without a job file has no
    // archive.
    recordEarlier("https://cdn.example/other.mp4", subscription, fixture.output());
    EXPECT_FALSE(queue->isItemKnownOrArchived("https://cdn.example/other.mp4", {Selection::Mode::audioOnly, {}, {}},
                                              std::nullopt, std::nullopt, std::nullopt));
    const auto memory = fixture.makeInMemory();
    EXPECT_FALSE(memory->isItemKnownOrArchived("https://cdn.example/kept.mp4", subscription.selection, std::nullopt,
                                               std::nullopt, std::nullopt));
}

// A stand-in yt-dlp that says when it started ("list.pid" or "feed.pid" by
// the link it was given) and answers once the test creates "go": with the
// dump, or with a failure while "fail" exists.
TEST_F(IntakeTest, ACollectionPreviewRunsOneAtATime) {
    const fs::path tools = fixture.support() / "tool";
    fs::create_directories(tools);
    testkit::writeFile(tools / "dump.json",
                       R"({"entries": [{"url": "https://v.test/watch?v=1", "title": "One"}, null,
                                      {"url": "https://v.test/watch?v=2", "title": "Two"}]})");
    const fs::path tool = testkit::writeExtractFakeTool(tools,
                                                        "case \"$page\" in *feed*) name=feed;; *) name=list;; esac\n"
                                                        "echo $$ > \"$here/$name.pid\"\n"
                                                        "while [ ! -f \"$here/go\" ]; do sleep 0.05; done\n"
                                                        "if [ -f \"$here/fail\" ]; then exit 1; fi\n"
                                                        "cat \"$here/dump.json\"\n");
    YtDlpExtractorOptions options;
    options.workBase = fixture.support() / "work";
    options.clock = std::make_shared<ManualMonotonicClock>();  // no time limit runs out meanwhile
    EngineServices services;
    services.client = std::make_shared<MemoryHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = fixture.support() / "scratch";
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<YtDlpExtractor>(YtDlpHelpers{tool}, YtDlpExtractor::ProxyProvider{}, options);
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    fixture.engine = Engine(std::move(services));
    restart();

    const std::vector<CollectionItem> expected = {{"https://v.test/watch?v=1", "https://v.test/watch?v=1", "One"},
                                                  {"https://v.test/watch?v=2", "https://v.test/watch?v=2", "Two"}};
    auto first = std::async(std::launch::async, [&] { return queue->collectionPreview("https://v.test/list"); });
    ASSERT_TRUE(testkit::waitForPidFile(tools / "list.pid"));

    // While it waits: a second preview from any caller is turned away, the
    // queue answers other calls, and a subscription's fetch goes ahead.
    try {
        queue->collectionPreview("https://v.test/other-list");
        ADD_FAILURE() << "a second preview ran";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.kind(), EngineError::Case::unsupported);
        EXPECT_EQ(error.message(), SubscriptionIntakeMessages::collectionBusy);
    }
    EXPECT_TRUE(queue->list().empty());
    auto fetch = std::async(std::launch::async, [&] {
        return queue->fetchCollectionPreview(*Url::parse("https://v.test/feed"));
    });
    ASSERT_TRUE(testkit::waitForPidFile(tools / "feed.pid"));

    testkit::writeFile(tools / "go", "");
    EXPECT_EQ(first.get(), expected);
    EXPECT_EQ(fetch.get(), expected);

    // After a success and after a failure, the next preview runs.
    EXPECT_EQ(queue->collectionPreview("https://v.test/list"), expected);
    testkit::writeFile(tools / "fail", "");
    EXPECT_THROW(queue->collectionPreview("https://v.test/list"), EngineError);
    fs::remove(tools / "fail");
    EXPECT_EQ(queue->collectionPreview("https://v.test/list"), expected);

    // Text that is no link is refused before the engine is asked.
    for (const char* text : {" https://v.test/list", "", "https://v.test/a b"}) {
        try {
            queue->collectionPreview(text);
            ADD_FAILURE() << text;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.message(), SubscriptionIntakeMessages::collectionBusy) << text;
        }
    }
}

TEST(SubscriptionIntakeTest, JobIdsAreSafeAndNamedAfterTheSubscription) {
    // Eight characters of many marks each: a safe id, but too long for a job
    // id once "sub-" and the random part are added.
    std::string marked;
    for (int i = 0; i < 8; ++i) {
        marked += "a";
        for (int m = 0; m < 11; ++m) marked += "\u0301";
    }
    ASSERT_TRUE(isSafeJobId(marked));
    const struct {
        std::string subscriptionId;
        std::string prefix;  // empty: a random one
    } cases[] = {
        {"channel-one", "sub-channel--"},
        {"ab", "sub-ab-"},
        {"k\u00E4n\u00E4le-2024", "sub-k\u00E4n\u00E4le-2-"},
        {"a/b", ""},
        {"..", ""},
        {marked, ""},
    };
    for (const auto& c : cases) {
        const std::string id = subscriptionJobId(c.subscriptionId);
        EXPECT_TRUE(isSafeJobId(id)) << id;
        EXPECT_TRUE(hasRandomTail(id)) << id;
        if (!c.prefix.empty()) {
            EXPECT_TRUE(id.starts_with(c.prefix)) << id;
        } else {
            EXPECT_EQ(id.size(), 25u) << id;
        }
    }
    EXPECT_NE(subscriptionJobId("same"), subscriptionJobId("same"));
    EXPECT_EQ(subscriptionItemId({"  id  ", "https://cdn.example/a.mp4", "t"}), "id");
    EXPECT_EQ(subscriptionItemId({" \n", "https://cdn.example/a.mp4", "t"}),
              Completeness::libraryKey("https://cdn.example/a.mp4"));
}

}  // namespace
}  // namespace tavro
