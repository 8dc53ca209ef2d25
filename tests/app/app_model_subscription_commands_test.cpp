// The model's subscription commands on a real model: edits written to
// "subscriptions.json" and refused with the manager's sentences, and checks
// that list pages served by a local nginx through the real yt-dlp and queue
// their clips, one check at a time per subscription, with failed checks of
// a due check counted in the status.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/app_model_subscriptions.h"
#include "tests/app/app_model_command_fixture.h"
#include "tests/support/nginx_server.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace Messages = SubscriptionCommandMessages;

class AppModelSubscriptionCommandsTest : public testkit::AppModelCommandTest {
protected:
    void SetUp() override {
        page("one.html", {"one-a.mp4", "one-b.mp4"});
        page("three.html", {"three-a.mp4", "three-b.mp4", "three-c.mp4"});
        server = std::make_unique<testkit::NginxServer>(
            testkit::NginxOptions{.root = www.path(), .mediaTypes = true});
        // The real yt-dlp lists the pages, through a wrapper that writes
        // down its arguments, one a line.
        const fs::path tools = root.path() / "tools";
        fs::create_directories(tools);
        testkit::writeFile(tools / "yt-dlp", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + argumentLog().string() +
                                                 "'\nexec /usr/bin/yt-dlp \"$@\"\n");
        fs::permissions(tools / "yt-dlp", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        environment.searchPath = {tools, "/usr/bin"};
    }
    fs::path argumentLog() const { return root.path() / "yt-dlp-arguments.txt"; }
    void page(const std::string& name, const std::vector<std::string>& clips) {
        std::string html = "<!DOCTYPE html><html><head><title>Clips</title></head><body>\n";
        for (const auto& clip : clips) {
            testkit::writeFile(www.path() / clip, "not media");
            html += "<video controls><source src=\"" + clip + "\" type=\"video/mp4\"></video>\n";
        }
        testkit::writeFile(www.path() / name, html + "</body></html>\n");
    }
    MediaSubscription subscription(const std::string& id, const std::string& title, const std::string& path) const {
        MediaSubscription s;
        s.id = id;
        s.title = title;
        s.feedURL = server->url(path);
        s.pollIntervalSeconds = 900;
        return s;
    }
    // The model, with the start-up's timed polls stopped so that only the
    // commands check.
    AppModel& startQuiet() {
        AppModel& model = start();
        model.subscriptionManager()->stopPolling();
        return model;
    }
    std::size_t requestsFor(const std::string& path) const {
        const std::string log = server->accessLog();
        std::size_t count = 0;
        for (std::size_t at = log.find(" " + path + " "); at != std::string::npos; at = log.find(" " + path + " ", at + 1))
            ++count;
        return count;
    }
    std::size_t subscriptionRows() const {
        std::size_t count = 0;
        for (const auto& id : storedIds())
            if (id.rfind("sub-", 0) == 0) ++count;
        return count;
    }
    nlohmann::json storedSubscriptions() const {
        return nlohmann::json::parse(testkit::readFile(support() / "subscriptions.json"));
    }

    testkit::TempFolder www{"tavro-feeds"};
    std::unique_ptr<testkit::NginxServer> server;
};

TEST_F(AppModelSubscriptionCommandsTest, EditsAreWrittenAndReportedAndRefusalsLeaveTheModelAsItWas) {
    AppModel& model = startQuiet();
    const MediaSubscription news = subscription("news", "News", "/one.html");
    EXPECT_EQ(answer([&](auto done) { model.saveSubscription(news, true, done); }), std::nullopt);
    EXPECT_EQ(model.state().subscriptionStatus, "Added subscription News.");
    ASSERT_EQ(model.state().subscriptions.size(), 1u);
    EXPECT_EQ(storedSubscriptions().at("subscriptions").at(0).at("id"), "news");

    // The same feed again is refused with the manager's sentence; nothing
    // in the model moves.
    MediaSubscription again = news;
    again.id = "news-again";
    EXPECT_EQ(answer([&](auto done) { model.saveSubscription(again, true, done); }),
              SubscriptionManagerMessages::duplicateFeed);
    EXPECT_EQ(model.state().subscriptionStatus, "Added subscription News.");
    EXPECT_EQ(model.state().subscriptions.size(), 1u);

    MediaSubscription edited = news;
    edited.pollIntervalSeconds = 3600;
    EXPECT_EQ(answer([&](auto done) { model.saveSubscription(edited, false, done); }), std::nullopt);
    EXPECT_EQ(model.state().subscriptionStatus, "Saved subscription News.");
    EXPECT_EQ(model.state().subscriptions.at(0).pollIntervalSeconds, 3600);

    // The global cap: zero refused, a cap set, then cleared.
    const auto zero = answer([&](auto done) { model.updateGlobalSubscriptionCapBytes(0, done); });
    ASSERT_TRUE(zero);
    EXPECT_NE(zero->find("greater than zero"), std::string::npos) << *zero;
    EXPECT_EQ(model.state().subscriptionStatus, "Saved subscription News.");
    EXPECT_EQ(model.state().globalSubscriptionCapBytes, std::nullopt);
    EXPECT_EQ(answer([&](auto done) { model.updateGlobalSubscriptionCapBytes(5'000'000'000, done); }), std::nullopt);
    EXPECT_EQ(model.state().subscriptionStatus, Messages::capUpdated);
    EXPECT_EQ(model.state().globalSubscriptionCapBytes, 5'000'000'000);
    EXPECT_EQ(storedSubscriptions().at("globalMaxTotalBytes"), 5'000'000'000);
    EXPECT_EQ(answer([&](auto done) { model.updateGlobalSubscriptionCapBytes(std::nullopt, done); }), std::nullopt);
    EXPECT_EQ(model.state().subscriptionStatus, Messages::capCleared);
    EXPECT_EQ(model.state().globalSubscriptionCapBytes, std::nullopt);

    // Removing one that is not there is no success.
    EXPECT_EQ(answer([&](auto done) { model.deleteSubscription("missing", done); }),
              SubscriptionManagerMessages::notFound);
    EXPECT_EQ(model.state().subscriptionStatus, Messages::capCleared);
    EXPECT_EQ(answer([&](auto done) { model.deleteSubscription("news", done); }), std::nullopt);
    EXPECT_EQ(model.state().subscriptionStatus, Messages::removed);
    EXPECT_TRUE(model.state().subscriptions.empty());
    EXPECT_TRUE(storedSubscriptions().at("subscriptions").empty());

    // A file the manager refuses is reported by the reload; the lists keep
    // what they showed.
    ASSERT_EQ(answer([&](auto done) { model.saveSubscription(news, true, done); }), std::nullopt);
    testkit::writeFile(support() / "subscriptions.json", R"({"version": 99, "subscriptions": []})");
    ASSERT_TRUE(await([&](auto done) { model.reloadSubscriptions(done); }));
    EXPECT_EQ(model.state().subscriptionStatus, SubscriptionSnapshotMessages::version);
    EXPECT_EQ(model.state().subscriptions.size(), 1u);
}

// Edits asked for one after another without waiting (a cap set twice, a
// subscription added and removed) end in the order they were asked for: the
// manager keeps the last one, the lists show it, and each edit answers in
// turn.
TEST_F(AppModelSubscriptionCommandsTest, EditsAskedForTogetherAreMadeAndShownInTheOrderAsked) {
    AppModel& model = startQuiet();
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> answered;
        const auto noted = [&answered](std::string name) {
            return [&answered, name](std::optional<std::string> failure) {
                answered.push_back(failure ? name + ": " + *failure : name);
            };
        };
        const std::int64_t last = 1'000'000'000 + round;
        model.updateGlobalSubscriptionCapBytes(5'000'000'000, noted("first cap"));
        model.saveSubscription(subscription("news", "News", "/one.html"), true, noted("added"));
        model.updateGlobalSubscriptionCapBytes(last, noted("second cap"));
        model.deleteSubscription("news", noted("removed"));
        ASSERT_TRUE(testkit::waitUntil([&] { return answered.size() == 4; })) << round;
        EXPECT_EQ(answered, (std::vector<std::string>{"first cap", "added", "second cap", "removed"})) << round;
        EXPECT_EQ(model.state().globalSubscriptionCapBytes, last) << round;
        EXPECT_TRUE(model.state().subscriptions.empty()) << round;
        EXPECT_EQ(model.state().subscriptionStatus, Messages::removed) << round;
        EXPECT_EQ(storedSubscriptions().at("globalMaxTotalBytes"), last) << round;
    }
}

TEST_F(AppModelSubscriptionCommandsTest, ACheckQueuesTheFeedsNewClipsOnceAndASecondPressRunsNoSecondCheck) {
    if (!testkit::findTool("yt-dlp")) GTEST_SKIP() << "yt-dlp is not installed";
    AppModel& model = startQuiet();
    // One item a check, so that the first check queues exactly one.
    MediaSubscription one = subscription("one", "One", "/one.html");
    one.maxItemsPerPoll = 1;
    ASSERT_EQ(answer([&](auto done) { model.saveSubscription(one, true, done); }), std::nullopt);

    // Two presses before the first check ends: one check.
    bool first = false;
    bool second = false;
    model.checkSubscriptionNow("one", [&first] { first = true; });
    EXPECT_TRUE(model.state().checkingSubscriptionIds.contains("one"));
    model.checkSubscriptionNow("one", [&second] { second = true; });
    ASSERT_TRUE(testkit::waitUntil([&] { return first; }, 180s));
    QTest::qWait(50);
    EXPECT_FALSE(second);
    EXPECT_EQ(model.state().subscriptionStatus, "Queued 1 new episode.");
    EXPECT_TRUE(model.state().checkingSubscriptionIds.empty());
    const std::size_t oneCheck = requestsFor("/one.html");
    EXPECT_GE(oneCheck, 1u);
    ASSERT_TRUE(model.state().subscriptions.at(0).lastCheckedAt);
    // The feed's link reached yt-dlp only as an operand, after "--".
    const std::string feed = server->url("/one.html");
    std::vector<std::string> arguments;
    {
        std::istringstream lines(testkit::readFile(argumentLog()));
        for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    }
    const auto listed = std::find(arguments.begin(), arguments.end(), feed);
    ASSERT_NE(listed, arguments.end()) << testkit::readFile(argumentLog());
    ASSERT_NE(listed, arguments.begin());
    EXPECT_EQ(*(listed - 1), "--");

    // The episode is a row of the model and of the job file.
    EXPECT_EQ(subscriptionRows(), 1u);
    bool shown = false;
    for (const auto* list : {&model.state().activeJobs, &model.state().libraryJobs})
        for (const auto& job : *list) shown = shown || job.jobId.rfind("sub-", 0) == 0;
    EXPECT_TRUE(shown) << rows();

    // Checked again, the feed is read again: its second clip, then nothing
    // new.
    ASSERT_TRUE(await([&](auto done) { model.checkSubscriptionNow("one", done); }));
    EXPECT_EQ(model.state().subscriptionStatus, "Queued 1 new episode.");
    ASSERT_TRUE(await([&](auto done) { model.checkSubscriptionNow("one", done); }));
    EXPECT_EQ(model.state().subscriptionStatus, Messages::noNewEpisodes);
    EXPECT_GT(requestsFor("/one.html"), oneCheck);
    EXPECT_EQ(subscriptionRows(), 2u);

    // An id the manager does not hold: its sentence.
    ASSERT_TRUE(await([&](auto done) { model.checkSubscriptionNow("gone", done); }));
    EXPECT_EQ(model.state().subscriptionStatus, SubscriptionManagerMessages::notFound);
}

TEST_F(AppModelSubscriptionCommandsTest, ADueCheckCountsTheQueuedEpisodesAndTheChecksThatFailed) {
    if (!testkit::findTool("yt-dlp")) GTEST_SKIP() << "yt-dlp is not installed";
    AppModel& model = startQuiet();
    // Nothing enabled: the manager is still asked.
    ASSERT_TRUE(await([&](auto done) { model.checkAllDueSubscriptions(done); }));
    EXPECT_EQ(model.state().subscriptionStatus, Messages::checkedDue);

    ASSERT_EQ(answer([&](auto done) { model.saveSubscription(subscription("three", "Three", "/three.html"), true, done); }),
              std::nullopt);
    ASSERT_EQ(answer([&](auto done) { model.saveSubscription(subscription("broken", "Broken", "/gone.html"), true, done); }),
              std::nullopt);
    MediaSubscription off = subscription("off", "Off", "/one.html");
    off.enabled = false;
    ASSERT_EQ(answer([&](auto done) { model.saveSubscription(off, true, done); }), std::nullopt);

    bool ended = false;
    model.checkAllDueSubscriptions([&ended] { ended = true; });
    EXPECT_EQ(model.state().checkingSubscriptionIds, (std::set<std::string>{"three", "broken"}));
    ASSERT_TRUE(testkit::waitUntil([&] { return ended; }, 180s));
    const std::string status = model.state().subscriptionStatus;
    EXPECT_EQ(status.rfind("Queued 3 new episodes from due subscriptions. 1 subscription could not be checked. ", 0), 0u)
        << status;
    const auto broken = std::find_if(model.state().subscriptions.begin(), model.state().subscriptions.end(),
                                     [](const MediaSubscription& s) { return s.id == "broken"; });
    ASSERT_NE(broken, model.state().subscriptions.end());
    ASSERT_TRUE(broken->lastError);
    EXPECT_NE(status.find(*broken->lastError), std::string::npos) << status;
    EXPECT_TRUE(model.state().checkingSubscriptionIds.empty());
    EXPECT_EQ(subscriptionRows(), 3u);
    EXPECT_EQ(requestsFor("/one.html"), 0u);
}

}  // namespace
}  // namespace tavro
