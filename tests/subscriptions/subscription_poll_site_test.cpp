// A timed poll end to end: the real yt-dlp lists a page served by a local
// nginx, the job queue admits its clips, and the next poll admits nothing
// again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/extract/yt_dlp_extractor.h"
#include "core/http/bandwidth_limiter.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/runtime/manual_scheduler.h"
#include "core/runtime/sleeper.h"
#include "core/subscriptions/subscription_manager.h"
#include "tests/support/file_contents.h"
#include "tests/support/nginx_server.h"
#include "tests/support/queue_fixture.h"
#include "tests/support/tool_run.h"

namespace tavro {
namespace TAVRO_TEST_FILE_SCOPE {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SubscriptionPollSiteTest, APolledPageAdmitsItsNewClipsOnce) {
    const auto ytDlp = testkit::findTool("yt-dlp");
    if (!ytDlp) GTEST_SKIP() << "yt-dlp is not installed";
    testkit::QueueFixture fixture;
    const fs::path site = fixture.support() / "site";
    fs::create_directories(site);
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) testkit::writeFile(site / name, "not media");
    const auto page = [&](std::vector<std::string> clips) {
        std::string html = "<!DOCTYPE html><html><head><title>Clips</title></head><body>\n";
        for (const auto& clip : clips) {
            html += "<video controls><source src=\"" + clip + "\" type=\"video/mp4\"></video>\n";
        }
        testkit::writeFile(site / "list.html", html + "</body></html>\n");
    };
    page({"a.mp4", "b.mp4"});
    testkit::NginxOptions nginx;
    nginx.root = site;
    nginx.mediaTypes = true;
    testkit::NginxServer server(nginx);

    YtDlpExtractorOptions extractorOptions;
    extractorOptions.workBase = fixture.support() / "work";
    // yt-dlp's time limit never runs out here: on a loaded machine a listing
    // may take longer than a minute of real time.
    extractorOptions.clock = std::make_shared<ManualMonotonicClock>();
    EngineServices services;
    services.client = std::make_shared<MemoryHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = fixture.support() / "scratch";
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<YtDlpExtractor>(
        YtDlpHelpers{*ytDlp}, [] { return std::optional<ResolvedProxy>(ResolvedProxy::direct()); }, extractorOptions);
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    fixture.engine = Engine(std::move(services));
    auto queue = fixture.make();
    ASSERT_EQ(queue->loadPersisted(), std::nullopt);

    ManualScheduler scheduler;
    SubscriptionManagerOptions options;
    options.clock = fixture.wallClock;
    options.minimumFreeBytes = 0;
    options.pollExecutor = [](std::function<void()> poll) { poll(); };
    // The listing is the queue's own, as in the application.
    auto manager = SubscriptionManager::create(SubscriptionStore(fixture.support() / "subscriptions.json"), queue,
                                               scheduler, std::move(options));
    MediaSubscription s;
    s.id = "local-page";
    s.title = "Local page";
    s.feedURL = server.url("/list.html");
    s.pollIntervalSeconds = 900;
    manager->add(s);

    const auto subscriptionURLs = [&] {
        std::vector<std::string> urls;
        for (const auto& row : queue->list()) {
            if (row.jobId.starts_with("sub-")) urls.push_back(row.sourceURL.value_or(""));
        }
        std::sort(urls.begin(), urls.end());
        return urls;
    };
    const auto pageRequests = [&] {
        const std::string log = server.accessLog();
        int count = 0;
        for (auto at = log.find("/list.html"); at != std::string::npos; at = log.find("/list.html", at + 1)) ++count;
        return count;
    };
    manager->startPolling(60s, true);
    scheduler.runDue();
    EXPECT_EQ(subscriptionURLs(), (std::vector<std::string>{server.url("/a.mp4"), server.url("/b.mp4")}));
    auto held = manager->subscriptions().front();
    EXPECT_EQ(held.lastError, std::nullopt);
    EXPECT_TRUE(held.knowsItem(server.url("/a.mp4")));

    // The next poll finds the same clips and admits nothing.
    fixture.wallClock->advance(900s);
    scheduler.advance(900s);
    // A tick a minute, but the page is listed only when the interval ran out.
    EXPECT_EQ(manager->completedTimedPolls(), 16);
    EXPECT_EQ(pageRequests(), 2);
    EXPECT_EQ(subscriptionURLs().size(), 2u);
    EXPECT_EQ(manager->subscriptions().front().lastError, std::nullopt);

    // A clip added to the page is admitted by the poll after.
    page({"c.mp4", "a.mp4", "b.mp4"});
    fixture.wallClock->advance(900s);
    scheduler.advance(900s);
    EXPECT_EQ(subscriptionURLs(),
              (std::vector<std::string>{server.url("/a.mp4"), server.url("/b.mp4"), server.url("/c.mp4")}));
    manager->stopPolling();
}

}  // namespace
}  // namespace tavro
