// What the job queue's changes cost at 512 and 5,000 rows.
//
// - ProgressUpdate: one progress report of a running job as the queue takes
//   it: under the queue's lock the row is found by id and changed in place
//   (the desktop-revision hook included), and the change is handed to the
//   coalescer once the lock is released. The manual scheduler keeps time
//   still, so after the first report every one is held back, as during a
//   transfer. Goal: well under a millisecond at 5,000 rows.
// - StructuralChange: JobQueue::setJobSpeed on a real queue: the hook, the
//   job file encoded and written through the private snapshot writer (file
//   and folder fsync, rename) and the change announced. Runs in the current
//   folder, or in $TAVRO_BENCH_DIR, so the fsync reaches a real disk (a
//   tmpfs makes it free). Rows that did not change keep their file bytes,
//   so the change re-encodes one row and the rest is the write, dominated
//   by the fsync: compare its wall time with its CPU time.
// - EncodeJobsFile: encoding every row afresh, as the first save after a
//   start does.
// - LocalSnapshot: the application's picture, taken after every change.
//
// Not a race: no other program does this work. Each figure is printed per
// row count; rows carry a capture with links, cookies and headers, as real
// rows do.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/offline_queue_parts.h"
#include "core/engine/engine.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_file.h"
#include "core/queue/queue_state.h"
#include "core/runtime/change_coalescer.h"
#include "core/runtime/manual_scheduler.h"
#include "core/runtime/monitor.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;

constexpr int runningJobs = 4;

std::vector<JobSummary> sampleRows(int count) {
    std::vector<JobSummary> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string id = "job-" + std::to_string(i);
        CaptureJob capture;
        capture.jobId = id;
        capture.pageUrl = "https://video.example/watch?v=" + id + "&list=PL123";
        capture.pageTitle = "A reasonably long title of the video number " + std::to_string(i);
        capture.source.url = "https://cdn.example/media/" + id + "/video-1080p.mp4?expires=1700000000&sig=abcdef";
        capture.source.referrer = "https://video.example/";
        capture.source.userAgent = "Mozilla/5.0 (X11; Linux x86_64)";
        capture.source.cookie = "session=0123456789abcdef";
        capture.source.extraHeaders = {{"Accept-Language", "en"}};
        capture.selection = Selection{Selection::Mode::heightLimit, 1080, std::nullopt};
        // The running jobs are the last rows, the farthest from the front.
        const bool running = i >= count - runningJobs;
        JobSummary row = JobSummary::make(id, capture.pageTitle, running ? JobSummary::State::running
                                                                          : JobSummary::State::done,
                                          capture);
        row.sourceURL = capture.source.url;
        row.pageURL = capture.pageUrl;
        if (!running) {
            row.path = "/home/user/Downloads/" + capture.pageTitle + ".mp4";
            row.verified = true;
            row.fileBytes = 123'456'789;
            row.durationSeconds = 600.5;
            row.message = "Saved";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void ProgressUpdate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Monitor<QueueState> monitor;
    monitor.lock()->rows.assign(sampleRows(count));
    std::vector<std::string> running;
    for (int i = count - runningJobs; i < count; ++i) running.push_back("job-" + std::to_string(i));

    ManualScheduler scheduler;
    std::atomic<int> notified{0};
    ChangeCoalescer coalescer(scheduler, QueueLimits::progressInterval, QueueLimits::trailingNotification,
                              [&] { ++notified; });
    std::int64_t bytes = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        auto locked = monitor.lock();
        const std::string& jobId = running[next++ % running.size()];
        const auto index = locked->rows.indexOf(jobId);
        bytes += 262'144;
        locked->rows.modify(*index, [&](JobSummary& row) {
            row.bytes = bytes;
            row.totalBytes = bytes * 2;
            row.bytesPerSecond = 4'000'000;
        });
        locked.defer([&] { coalescer.changed(); });
    }
    state.counters["rows"] = count;
    state.counters["notified"] = notified.load();
}

void StructuralChange(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    bench::BenchFolder folder("queue-bench");
    const fs::path jobsFile = folder.path() / "jobs.json";
    writeJobsFile(sampleRows(count), jobsFile, posixPrivateFileSystem());
    ManualScheduler scheduler;
    JobQueueOptions options;
    options.outputDirectory = folder.path();
    options.persistURL = jobsFile;
    std::atomic<int> notified{0};
    options.onChange = [&] { ++notified; };
    const auto queue = JobQueue::create(bench::offlineEngine(folder.path() / "scratch"), scheduler, options);
    if (queue->loadPersisted()) {
        state.SkipWithError("the job file did not load");
        return;
    }
    bool low = false;
    for (auto _ : state) {
        low = !low;
        if (queue->setJobSpeed("job-0", low ? SpeedPreset::low : SpeedPreset::high)) {
            state.SkipWithError("the job file could not be saved");
            return;
        }
    }
    state.counters["rows"] = count;
    state.counters["fileKiB"] = static_cast<double>(fs::file_size(jobsFile)) / 1024.0;
}

void EncodeJobsFile(benchmark::State& state) {
    const auto rows = sampleRows(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(encodeJobsFile(rows));
    state.counters["rows"] = static_cast<double>(rows.size());
}

void LocalSnapshot(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    bench::BenchFolder folder("queue-bench");
    ManualScheduler scheduler;
    JobQueueOptions options;
    options.outputDirectory = folder.path();
    options.persistURL = folder.path() / "jobs.json";
    writeJobsFile(sampleRows(count), *options.persistURL, posixPrivateFileSystem());
    const auto queue = JobQueue::create(bench::offlineEngine(folder.path() / "scratch"), scheduler, options);
    if (queue->loadPersisted()) {
        state.SkipWithError("the job file did not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(queue->localSnapshot());
    state.counters["rows"] = count;
}

BENCHMARK(ProgressUpdate)->Arg(512)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StructuralChange)->Arg(512)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeJobsFile)->Arg(512)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(LocalSnapshot)->Arg(512)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
