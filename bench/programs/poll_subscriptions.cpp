// One poll of followed pages as the application runs it: a job queue and a
// subscription manager on a fresh support folder, one subscription per page
// of PAGE-LIST (one link a line), every one checked in turn through yt-dlp
// and its new items admitted as jobs. Prints the link of every admitted job,
// one a line. Fails when a check reports an error.
//
// Usage: poll_subscriptions PAGE-LIST SUPPORT-FOLDER

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/extract/yt_dlp_extractor.h"
#include "core/http/bandwidth_limiter.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"
#include "core/subscriptions/subscription_manager.h"
#include "bench/programs/own_peak.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 3) {
        std::fprintf(stderr, "usage: poll_subscriptions PAGE-LIST SUPPORT-FOLDER\n");
        return 2;
    }
    try {
        std::vector<std::string> pages;
        std::ifstream list(argv[1]);
        for (std::string line; std::getline(list, line);) {
            if (!line.empty()) pages.push_back(line);
        }
        // Every run starts as a first poll: nothing known, nothing queued.
        const fs::path support = argv[2];
        fs::remove_all(support);
        fs::create_directories(support / "Downloads");

        const auto direct = [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); };
        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(tavro::HTTPSessionConfiguration{}, direct);
        services.remuxer = std::make_shared<tavro::FFmpegRemuxer>("/usr/bin/ffmpeg");
        services.scratchRoot = support / "scratch";
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        tavro::YtDlpExtractorOptions extractorOptions;
        extractorOptions.workBase = support / "work";
        services.pageExtractor = std::make_shared<tavro::YtDlpExtractor>(
            tavro::YtDlpHelpers{"/usr/bin/yt-dlp", fs::path("/usr/bin/ffmpeg"), std::nullopt, std::nullopt}, direct,
            extractorOptions);
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);

        tavro::TimerScheduler scheduler(tavro::SchedulerClock::bootTime);
        tavro::JobQueueOptions queueOptions;
        queueOptions.outputDirectory = support / "Downloads";
        queueOptions.persistURL = support / "jobs.json";
        auto queue = tavro::JobQueue::create(tavro::Engine(std::move(services)), scheduler, std::move(queueOptions));
        if (auto error = queue->loadPersisted()) throw std::runtime_error(error->message());

        tavro::SubscriptionManagerOptions options;
        options.defaultOutputDirectory = support / "Downloads";
        // Room for every item of every page.
        options.admissionLimits = tavro::IPCDownloadLimits(100'000, 100'000);
        auto manager = tavro::SubscriptionManager::create(tavro::SubscriptionStore(support / "subscriptions.json"),
                                                          queue, scheduler, std::move(options));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            tavro::MediaSubscription subscription;
            subscription.id = "page-" + std::to_string(i);
            subscription.title = subscription.id;
            subscription.feedURL = pages[i];
            subscription.maxItemsPerPoll = tavro::SubscriptionLimits::maxItemsPerPoll;
            manager->add(subscription);
        }
        const auto results = manager->pollDueSubscriptions();
        if (results.size() != pages.size()) throw std::runtime_error("not every subscription was checked");
        for (const auto& result : results) {
            if (result.errorMessage) throw std::runtime_error(result.subscriptionId + ": " + *result.errorMessage);
        }
        std::vector<std::string> links;
        for (const auto& row : queue->list()) {
            if (row.jobId.starts_with("sub-") && row.sourceURL) links.push_back(*row.sourceURL);
        }
        std::sort(links.begin(), links.end());
        for (const auto& link : links) std::printf("%s\n", link.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "poll_subscriptions: %s\n", error.what());
        return 1;
    }
}
