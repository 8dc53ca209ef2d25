// A recheck of 500 finished library rows, each a real media file made by
// ffmpeg, against the peer: ffprobe itself asked for the same duration of
// the same 500 files one after another (the command the check runs, started
// the same way through the shared runner).
//
// - cold: every file has a new identity (its modification time was moved),
//   so each is probed: the recheck costs ffprobe plus the queue's
//   bookkeeping (a statx before and after, the row written, the job file
//   saved once per changed row).
// - warm: the same pass again over unchanged files: the identity from statx
//   matches the last check, so no file is opened and no ffprobe starts.
//
// Printed per pass: files per second, the ratio to the peer's files per
// second, and the bytes read by this process and its reaped children
// (rchar of /proc/self/io: ffprobe's reads are added to ours when it is
// reaped). The three alternate over several rounds; medians are printed,
// with the spread of the cold ratio.
// Files live in a folder under $TAVRO_BENCH_DIR (default: TMPDIR), removed
// at the end. Not timed as a test: run it by hand.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/offline_queue_parts.h"
#include "core/engine/engine.h"
#include "core/media/child_process_runner.h"
#include "core/media/output_checks.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_file.h"
#include "core/runtime/manual_scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using Clock = std::chrono::steady_clock;

constexpr int rowCount = 500;
// Rounds of the three measurements; $TAVRO_BENCH_ROUNDS overrides it (a
// loaded machine may want fewer: each round starts 1,000 ffprobe runs).
constexpr int defaultRounds = 3;
const fs::path ffprobe = "/usr/bin/ffprobe";

std::int64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figure {
    double seconds = 0;
    std::int64_t bytes = 0;
};

template <typename Work>
Figure measure(Work&& work) {
    const std::int64_t before = bytesRead();
    const auto start = Clock::now();
    work();
    return Figure{std::chrono::duration<double>(Clock::now() - start).count(), bytesRead() - before};
}

void FileRecheck(benchmark::State& state) {
    const char* base = getenv("TAVRO_BENCH_DIR");
    std::string pattern = (fs::path(base ? base : fs::temp_directory_path().string()) / "tavro-recheck-XXXXXX");
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const fs::path root = pattern;
    const fs::path media = root / "Downloads";
    fs::create_directories(media);
    const fs::path first = media / "clip-0.mp4";
    ChildProcessRequest make;
    make.executable = "/usr/bin/ffmpeg";
    make.arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-f", "lavfi",
                      "-i", "sine=duration=4", "-shortest", first.string()};
    make.standardError = {65'536, OutputCapture::Overflow::keepTail};
    if (!runChildProcess(make).succeeded()) {
        state.SkipWithError("ffmpeg could not make the media");
        fs::remove_all(root);
        return;
    }
    std::vector<fs::path> files{first};
    std::vector<JobSummary> rows;
    for (int i = 0; i < rowCount; ++i) {
        const fs::path file = media / ("clip-" + std::to_string(i) + ".mp4");
        if (i > 0) fs::copy_file(first, file);
        files.push_back(file);
        JobSummary row = JobSummary::make("job-" + std::to_string(i), "Clip " + std::to_string(i),
                                          JobSummary::State::done);
        row.path = file.string();
        row.verified = true;
        rows.push_back(std::move(row));
    }
    files.resize(rowCount);
    writeJobsFile(rows, root / "jobs.json", posixPrivateFileSystem());

    ManualScheduler scheduler;
    JobQueueOptions options;
    options.outputDirectory = media;
    options.persistURL = root / "jobs.json";
    options.probeURL = ffprobe;
    const auto queue = JobQueue::create(bench::offlineEngine(root / "scratch"), scheduler, options);
    queue->loadPersisted();
    const auto pass = [&] {
        const std::string generation = queue->libraryGeneration();
        const FileRecheckSummary summary = queue->recheckExistingFiles(queue->reserveFileReviews(), generation);
        if (summary.verified != rowCount) state.SkipWithError("a file did not verify");
    };

    const char* roundsText = getenv("TAVRO_BENCH_ROUNDS");
    const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : defaultRounds;
    std::vector<double> peerRates, coldRates, warmRates, coldBytes, warmBytes, peerBytes;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const Figure peer = measure([&] {
                for (const auto& file : files) {
                    const auto probed = Completeness::probeDuration(file, ffprobe, 10);
                    if (probed.kind != Completeness::ProbeResult::Kind::duration) state.SkipWithError("peer failed");
                }
            });
            // New identities: every file must be probed again.
            for (const auto& file : files) fs::last_write_time(file, fs::last_write_time(file) - std::chrono::seconds(round + 1));
            const Figure cold = measure(pass);
            const Figure warm = measure(pass);
            peerRates.push_back(rowCount / peer.seconds);
            coldRates.push_back(rowCount / cold.seconds);
            warmRates.push_back(rowCount / warm.seconds);
            peerBytes.push_back(static_cast<double>(peer.bytes));
            coldBytes.push_back(static_cast<double>(cold.bytes));
            warmBytes.push_back(static_cast<double>(warm.bytes));
            std::fprintf(stderr, "round %d: ffprobe %.1f, cold %.1f, warm %.1f files/s\n", round + 1,
                         peerRates.back(), coldRates.back(), warmRates.back());
        }
    }
    const double peer = median(peerRates);
    std::printf("\n%d files of %lld bytes, %d rounds (medians)\n", rowCount,
                static_cast<long long>(fs::file_size(first)), rounds);
    std::printf("  ffprobe alone : %8.1f files/s  bytes read %12.0f\n", peer, median(peerBytes));
    std::printf("  recheck, cold : %8.1f files/s  bytes read %12.0f  ratio to ffprobe %.2f (spread %.2f-%.2f)\n",
                median(coldRates), median(coldBytes), median(coldRates) / peer,
                *std::min_element(coldRates.begin(), coldRates.end()) / peer,
                *std::max_element(coldRates.begin(), coldRates.end()) / peer);
    std::printf("  recheck, warm : %8.1f files/s  bytes read %12.0f  ratio to ffprobe %.2f\n", median(warmRates),
                median(warmBytes), median(warmRates) / peer);
    std::fflush(stdout);
    state.counters["peer_files_per_s"] = peer;
    state.counters["cold_files_per_s"] = median(coldRates);
    state.counters["warm_files_per_s"] = median(warmRates);
    state.counters["warm_bytes_read"] = median(warmBytes);
    fs::remove_all(root);
}

BENCHMARK(FileRecheck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
