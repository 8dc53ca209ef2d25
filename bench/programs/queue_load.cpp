// The core's share of the application's start: the job queue built on a
// job file as the application builds it (a timer scheduler, the file, an
// output folder), the file restored and the first picture of the queue
// taken, exactly the two calls the application's start-up makes before it
// lists anything. The library start-up benchmark starts it beside the
// application on the same file.
//
// Usage: queue_load JOBS-FILE SCRATCH-FOLDER
// Prints one line once the picture is taken:
//   rows=N rss_kib=R hwm_kib=H
// (N rows in the picture; R and H this process's resident and peak resident
// memory then), and exits with 1 when the file did not load.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "bench/offline_queue_parts.h"
#include "core/queue/job_queue.h"
#include "core/runtime/timer_scheduler.h"

namespace {

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: queue_load JOBS-FILE SCRATCH-FOLDER\n");
        return 2;
    }
    try {
        const std::filesystem::path jobsFile = argv[1];
        const std::filesystem::path scratch = argv[2];
        tavro::TimerScheduler scheduler;
        tavro::JobQueueOptions options;
        options.outputDirectory = scratch;
        options.persistURL = jobsFile;
        const auto queue = tavro::JobQueue::create(tavro::bench::offlineEngine(scratch / "scratch"), scheduler, options);
        if (const auto error = queue->loadPersisted()) {
            std::fprintf(stderr, "%s\n", error->message().c_str());
            return 1;
        }
        const tavro::LocalQueueSnapshot snapshot = queue->localSnapshot();
        std::printf("rows=%zu rss_kib=%ld hwm_kib=%ld\n", snapshot.jobs.size(), statusKiB("VmRSS"), statusKiB("VmHWM"));
        std::fflush(stdout);
        // What comes after the line (taking the queue down) is no part of the
        // start.
        std::_Exit(0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
