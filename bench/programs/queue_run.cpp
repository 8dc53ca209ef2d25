// A list of downloads through the job queue, as the application runs them:
// every line admitted as a job, the queue's run loop at the given
// concurrency with the system HTTP client, ffmpeg for joins and thumbnails,
// ffprobe for the finished media's check, and the job file written as the
// rows change. The queue benchmark starts it the way it starts aria2c or
// yt-dlp on the same server.
//
// Usage: queue_run CONCURRENCY CONNECTIONS OUTPUT-FOLDER SUPPORT-FOLDER LIST
// LIST holds one job a line: "file URL" or "hls URL TITLE"; CONNECTIONS is
// the download preference for plain files (connections a file).
// Prints the saved file of every job, one a line, once every row is done
// and verified; exits with 1 when a row failed.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"
#include "bench/programs/own_peak.h"

namespace {

namespace fs = std::filesystem;
using State = tavro::JobSummary::State;

int usage() {
    std::fprintf(stderr, "usage: queue_run CONCURRENCY CONNECTIONS OUTPUT-FOLDER SUPPORT-FOLDER LIST\n");
    return 2;
}

bool settled(const tavro::JobSummary& row) {
    return row.state == State::error || (row.state == State::done && row.verified.has_value());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return usage();
    try {
        const fs::path output = argv[3];
        const fs::path support = argv[4];
        fs::create_directories(support);

        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(
            tavro::HTTPSessionConfiguration{},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        services.remuxer = std::make_shared<tavro::FFmpegRemuxer>("/usr/bin/ffmpeg");
        services.scratchRoot = support / "scratch";
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
        const tavro::Engine engine(std::move(services));
        tavro::TimerScheduler scheduler;

        // Declared before the queue, which may still tell of a change while
        // it goes.
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t idleChanges = 0;
        tavro::JobQueueOptions options;
        options.outputDirectory = output;
        options.persistURL = support / "jobs.json";
        options.probeURL = fs::path("/usr/bin/ffprobe");
        options.maxConcurrent = std::stoll(argv[1]);
        auto queue = tavro::JobQueue::create(engine, scheduler, std::move(options));
        // Looked at once no attempt runs (then nothing is left to start
        // either), on the thread that tells of the change: the end is seen
        // when it comes, as engine_batch sees its own end when its threads
        // return, and the rows are not copied while downloads still run.
        // A row's background check may end later; each change after the
        // last attempt is looked at again.
        // The queue's own threads tell of its changes, and it waits for them
        // before it goes.
        tavro::JobQueue* const watched = queue.get();
        queue->setOnChange([&mutex, &changed, &idleChanges, watched] {
            if (watched->outstandingAttemptCount() != 0) return;
            const std::lock_guard guard(mutex);
            ++idleChanges;
            changed.notify_all();
        });
        tavro::DownloadPreferences preferences;
        preferences.maxConcurrent = std::stoll(argv[1]);
        preferences.fileConnections = std::stoll(argv[2]);
        queue->setPreferences(preferences);

        std::ifstream list(argv[5]);
        int index = 0;
        for (std::string line; std::getline(list, line);) {
            if (line.empty()) continue;
            std::istringstream fields(line);
            std::string kind, url, title;
            fields >> kind >> url >> title;
            tavro::CaptureJob job;
            job.jobId = "job-" + std::to_string(index++);
            job.kind = kind == "hls" ? tavro::MediaKind::hls : tavro::MediaKind::file;
            job.pageTitle = title.empty() ? job.jobId : title;
            job.source.url = url;
            job.selection = tavro::Selection{};
            if (const auto refusal = queue->enqueueDownload(job)) {
                std::fprintf(stderr, "refused %s: %s\n", url.c_str(), refusal->message().c_str());
                return 1;
            }
        }

        std::vector<tavro::JobSummary> rows;
        for (;;) {
            std::uint64_t seen = 0;
            {
                const std::lock_guard guard(mutex);
                seen = idleChanges;
            }
            rows = queue->list();
            if (std::all_of(rows.begin(), rows.end(), settled)) break;
            std::unique_lock wait(mutex);
            changed.wait_for(wait, std::chrono::seconds(1), [&] { return idleChanges != seen; });
        }
        bool failed = false;
        for (const auto& row : rows) {
            if (row.state != State::done || row.verified != true || !row.path) {
                std::fprintf(stderr, "%s: %s\n", row.jobId.c_str(), row.message.value_or("not verified").c_str());
                failed = true;
                continue;
            }
            std::printf("%s\n", row.path->c_str());
        }
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "queue run failed: %s\n", error.what());
        return 1;
    }
}
