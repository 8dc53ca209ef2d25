// One plain-file download through the job queue, with an engine built as the
// application builds it (system client without a proxy), in a process of its
// own, so a test can end it without warning (SIGKILL) or ask it to quit
// (SIGTERM) at any moment, and then start it again on the same support
// folder as the application would be started again.
//
// Usage: tavro-test-queue-download URL SUPPORT-FOLDER OUTPUT-FOLDER CONNECTIONS
// A first start (nothing in the job file) admits one job for URL with the
// given number of connections; later starts restore the job file and carry
// on. Prints the saved file and exits 0 once the row is done, exits 1 when
// it failed (with its message on standard error), 2 on wrong usage, and 3
// after SIGTERM or SIGINT: the queue is shut down as a quitting application
// shuts it down.

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"

namespace {

namespace fs = std::filesystem;
using State = tavro::JobSummary::State;

constexpr const char* kJobId = "ranged-file-job";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tavro-test-queue-download URL SUPPORT-FOLDER OUTPUT-FOLDER CONNECTIONS\n");
        return 2;
    }
    // Before any thread: the quit signals are taken by one thread of ours.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    bool quit = false;
    std::thread([&] {
        int signal = 0;
        sigwait(&quitSignals, &signal);
        const std::lock_guard guard(mutex);
        quit = true;
        changed.notify_all();
    }).detach();

    try {
        const fs::path support = argv[2];
        fs::create_directories(support);
        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(
            tavro::HTTPSessionConfiguration{},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        services.remuxer = std::make_shared<tavro::MissingFFmpegRemuxer>();
        services.scratchRoot = support / "scratch";
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
        const tavro::Engine engine(std::move(services));
        tavro::TimerScheduler scheduler;

        tavro::JobQueueOptions options;
        options.outputDirectory = argv[3];
        options.persistURL = support / "jobs.json";
        options.maxConcurrent = 1;
        options.onChange = [&] {
            const std::lock_guard guard(mutex);
            changed.notify_all();
        };
        auto queue = tavro::JobQueue::create(engine, scheduler, std::move(options));
        tavro::DownloadPreferences preferences;
        preferences.maxConcurrent = 1;
        preferences.fileConnections = std::stoll(argv[4]);
        queue->setPreferences(preferences);
        if (const auto failure = queue->loadPersisted()) {
            std::fprintf(stderr, "the job file could not be read: %s\n", failure->message().c_str());
            return 1;
        }
        if (queue->list().empty()) {
            tavro::CaptureJob job;
            job.jobId = kJobId;
            job.kind = tavro::MediaKind::file;
            job.pageTitle = "Ranged";
            job.source.url = argv[1];
            job.selection = tavro::Selection{};
            if (const auto refusal = queue->enqueueDownload(job)) {
                std::fprintf(stderr, "refused: %s\n", refusal->message().c_str());
                return 1;
            }
        }

        for (;;) {
            for (const auto& row : queue->list()) {
                if (row.state == State::done && row.path) {
                    std::printf("%s\n", row.path->c_str());
                    return 0;
                }
                if (row.state == State::error) {
                    std::fprintf(stderr, "the download failed: %s\n", row.message.value_or("").c_str());
                    return 1;
                }
            }
            std::unique_lock wait(mutex);
            if (quit) break;
            changed.wait_for(wait, std::chrono::milliseconds(200));
            if (quit) break;
        }
        queue->shutdown();
        return 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the queue failed: %s\n", error.what());
        return 1;
    }
}
