// A list of downloads by the engine alone, a given number at a time: the
// very call the job queue makes for each (Engine::downloadForQueue), with the
// services queue_run builds (system HTTP client, ffmpeg for joins and
// thumbnails), but no queue around it: no admission, job file, scheduling
// pass, progress bookkeeping or file checks. The queue benchmark races
// queue_run against it on the same list, so the ratio is what the queue adds.
//
// Usage: engine_batch CONCURRENCY CONNECTIONS OUTPUT-FOLDER SCRATCH-ROOT LIST
// LIST as queue_run's: one job a line, "file URL" or "hls URL TITLE".
// CONNECTIONS: connections a plain file is fetched over.
// Prints the saved file of every job, one a line; exits with 1 when one failed.

#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/runtime/sleeper.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: engine_batch CONCURRENCY CONNECTIONS OUTPUT-FOLDER SCRATCH-ROOT LIST\n");
        return 2;
    }
    try {
        const int concurrency = std::max(1, std::atoi(argv[1]));
        const std::int64_t connections = std::max(1, std::atoi(argv[2]));
        const std::filesystem::path output = argv[3];
        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(
            tavro::HTTPSessionConfiguration{},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        services.remuxer = std::make_shared<tavro::FFmpegRemuxer>("/usr/bin/ffmpeg");
        services.scratchRoot = argv[4];
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
        const tavro::Engine engine(std::move(services));

        std::vector<tavro::CaptureJob> jobs;
        std::ifstream list(argv[5]);
        for (std::string line; std::getline(list, line);) {
            if (line.empty()) continue;
            std::istringstream fields(line);
            std::string kind, url, title;
            fields >> kind >> url >> title;
            tavro::CaptureJob job;
            job.jobId = "job-" + std::to_string(jobs.size());
            job.kind = kind == "hls" ? tavro::MediaKind::hls : tavro::MediaKind::file;
            job.pageTitle = title.empty() ? job.jobId : title;
            job.source.url = url;
            job.selection = tavro::Selection{};
            if (job.kind == tavro::MediaKind::file) job.fileConnections = connections;
            jobs.push_back(std::move(job));
        }

        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::vector<std::string> saved(jobs.size());
        bool failed = false;
        std::vector<std::thread> workers;
        for (int i = 0; i < concurrency; ++i) {
            workers.emplace_back([&] {
                for (std::size_t at = next++; at < jobs.size(); at = next++) {
                    try {
                        saved[at] = engine.downloadForQueue(jobs[at], output, {}).media.string();
                    } catch (const std::exception& error) {
                        const std::lock_guard guard(mutex);
                        std::fprintf(stderr, "%s: %s\n", jobs[at].jobId.c_str(), error.what());
                        failed = true;
                    }
                }
            });
        }
        for (auto& worker : workers) worker.join();
        for (const auto& path : saved)
            if (!path.empty()) std::printf("%s\n", path.c_str());
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "engine batch failed: %s\n", error.what());
        return 1;
    }
}
