// A library of downloads opened the way the application opens it at
// start-up: a job queue made on the job file, its rows restored, the
// application's first snapshot taken, and then every row of that snapshot
// read once, as a list view that shows them all would. The queue benchmark
// starts it as a fresh process per measurement.
//
// Usage: queue_library JOBS-FILE
// Prints one line: "rows load_ms snapshot_ms read_ms rss_kib peak_kib", the
// memory of this process (resident and peak) after the snapshot was taken.
// Exits with 1 when the library does not load.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/offline_queue_parts.h"
#include "core/queue/job_queue.h"
#include "core/runtime/manual_scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A line of /proc/self/status, in KiB.
long statusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: queue_library JOBS-FILE\n");
        return 2;
    }
    const std::filesystem::path jobsFile = argv[1];
    tavro::ManualScheduler scheduler;
    tavro::JobQueueOptions options;
    options.outputDirectory = jobsFile.parent_path();
    options.persistURL = jobsFile;
    const auto queue = tavro::JobQueue::create(tavro::bench::offlineEngine(jobsFile.parent_path() / "scratch"),
                                               scheduler, options);

    const auto loadStart = Clock::now();
    if (const auto error = queue->loadPersisted()) {
        std::fprintf(stderr, "the library did not load: %s\n", error->message().c_str());
        return 1;
    }
    const double loadMs = millisecondsSince(loadStart);

    const auto snapshotStart = Clock::now();
    const tavro::LocalQueueSnapshot snapshot = queue->localSnapshot();
    const double snapshotMs = millisecondsSince(snapshotStart);
    const long rss = statusKiB("VmRSS");
    const long peak = statusKiB("VmHWM");

    const auto readStart = Clock::now();
    std::size_t titles = 0;
    for (std::size_t i = 0; i < snapshot.jobs.size(); ++i) titles += snapshot.jobs[i].title.size();
    const double readMs = millisecondsSince(readStart);

    std::printf("%zu %.1f %.1f %.1f %ld %ld\n", snapshot.jobs.size(), loadMs, snapshotMs, readMs, rss, peak);
    return titles > 0 || snapshot.jobs.size() == 0 ? 0 : 1;
}
