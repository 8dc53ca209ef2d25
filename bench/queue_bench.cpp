// What the job queue's work costs at 512, 5,000 and 50,000 rows, on a real
// queue over a real job file.
//
// - ProgressUnderRefresh: JobQueue::applyProgress for four running
//   downloads, while another thread takes the application's snapshot
//   (localSnapshot) over and over as its refresh does. Each call is timed;
//   the counters give its median, 99th percentile and longest wait.
//   Goal: the longest under 1 ms at any size. Each size runs five times and
//   the median of the five longest waits is the figure: the host of a
//   virtual machine takes a CPU away for a few milliseconds now and then (a
//   bare loop that only reads the clock sees such a pause in about one 50 ms
//   window of twenty here), and a call that falls into one waits that long
//   whatever the queue does; a lock held too long shows in every run.
// - ProgressUnderLookup: the same calls while another thread asks, back to
//   back, which of three links the library holds (JobQueue::lookup, what a
//   browser asks of the bridge); lookup_ms is the time of one lookup.
//   The same goal.
// - StructuralChange: JobQueue::setJobSpeed: the change saved to the job
//   file (one journal line) and announced. Goal: under 50 ms at any size.
// - RemoveRow, MoveQueuedRow: the other structural changes, a row removed
//   from the middle and a queued row moved; the same goal.
// - Admission: JobQueue::enqueueDownload of a new link: its folder's
//   preflight, the archive's checks, the journal line. Goal: under 1 ms.
// - LocalSnapshot: taking the snapshot, and reading every row of it once.
// - EncodeJobsFile: every row encoded afresh, what writing the job file
//   whole costs (the journal is folded into it now and then, off the queue).
// - StartUp: a fresh process (bench/programs/queue_library) opens the
//   library, restores it and takes the first snapshot; its own time and
//   memory (resident and peak) are printed. Goal: well under 1 s at 50,000
//   rows, and a few hundred bytes of memory a row.
//
// Not a race: no other program does this work. The files live in the
// current folder or $TAVRO_BENCH_DIR, so a save reaches a real disk (a tmpfs
// makes them free). Rows carry a capture with links, cookies and headers, as
// real rows do; the archive beside the job file holds an entry per row, and
// the journal is there, as in a library in use.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/offline_queue_parts.h"
#include "bench/process_race.h"
#include "core/engine/engine.h"
#include "core/model/media_archive.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_file.h"
#include "core/queue/jobs_journal.h"
#include "core/runtime/freed_memory.h"
#include "core/runtime/manual_scheduler.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using Clock = std::chrono::steady_clock;

constexpr int runningJobs = 4;

CaptureJob sampleCapture(const std::string& id) {
    CaptureJob capture;
    capture.jobId = id;
    capture.pageUrl = "https://video.example/watch?v=" + id + "&list=PL123";
    capture.pageTitle = "A reasonably long title of the video number " + id;
    capture.source.url = "https://cdn.example/media/" + id + "/video-1080p.mp4?expires=1700000000&sig=abcdef";
    capture.source.referrer = "https://video.example/";
    capture.source.userAgent = "Mozilla/5.0 (X11; Linux x86_64)";
    capture.source.cookie = "session=0123456789abcdef";
    capture.source.extraHeaders = {{"Accept-Language", "en"}};
    capture.selection = Selection{Selection::Mode::heightLimit, 1080, std::nullopt};
    return capture;
}

// A finished library of `count` rows.
std::vector<JobSummary> finishedRows(int count) {
    std::vector<JobSummary> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const CaptureJob capture = sampleCapture("job-" + std::to_string(i));
        JobSummary row = JobSummary::make(capture.jobId, capture.pageTitle, JobSummary::State::done, capture);
        row.sourceURL = capture.source.url;
        row.pageURL = capture.pageUrl;
        row.path = "/home/user/Downloads/" + capture.pageTitle + ".mp4";
        row.verified = true;
        row.fileBytes = 123'456'789;
        row.durationSeconds = 600.5;
        row.message = "Saved";
        rows.push_back(std::move(row));
    }
    return rows;
}

// The archive a library of that many downloads has: an entry a row.
std::string archiveOf(int count) {
    Json document = Json::object();
    for (int i = 0; i < count; ++i) {
        const std::string identity = sha256Hex("entry-" + std::to_string(i));
        MediaArchive::Entry entry{identity,
                                  {{"/home/user/Downloads/clip-" + std::to_string(i) + ".mp4", 123'456'789,
                                    sha256Hex("file-" + std::to_string(i))}},
                                  std::nullopt};
        document[identity] = entry;
    }
    return document.dump();
}

// A support folder with the library of `count` rows and its archive, kept
// for the whole program per size.
const fs::path& library(int count) {
    static std::map<int, std::unique_ptr<bench::BenchFolder>> made;
    auto& folder = made[count];
    if (!folder) {
        folder = std::make_unique<bench::BenchFolder>("queue-bench");
        const fs::path jobs = folder->path() / "jobs.json";
        writeJobsFile(finishedRows(count), jobs, posixPrivateFileSystem());
        // A library in use has its journal (a rewrite starts one, and it is
        // never removed); only a library from before journals lacks one,
        // and its first change makes it.
        std::ifstream written(jobs, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
        writePrivateSnapshot(journalHeaderLine(sha256Hex(bytes)), journalFilePath(jobs));
        writePrivateSnapshot(archiveOf(count), folder->path() / "jobs.archive.json");
        fs::create_directories(folder->path() / "Downloads");
    }
    return folder->path();
}

// A queue over a copy of the library (so every measurement starts from the
// same files), on an engine whose downloads wait for an answer until the
// queue goes: admitted rows stay running.
class LibraryQueue {
    // First in, last out: the queue is gone before its files are.
    bench::BenchFolder folder_;

public:
    explicit LibraryQueue(int count) : folder_("queue-bench-run") {
        fs::copy_file(library(count) / "jobs.json", folder_.path() / "jobs.json");
        fs::copy_file(library(count) / "jobs.journal", folder_.path() / "jobs.journal");
        fs::copy_file(library(count) / "jobs.archive.json", folder_.path() / "jobs.archive.json");
        fs::create_directories(folder_.path() / "Downloads");
        auto client = std::make_shared<MemoryHTTPClient>();
        client->setDelayNanoseconds(std::uint64_t{3600} * 1'000'000'000);
        EngineServices services;
        services.client = client;
        services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
        services.scratchRoot = folder_.path() / "scratch";
        services.sleeper = std::make_shared<NoSleeper>();
        services.pageExtractor = std::make_shared<MissingPageExtractor>();
        services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
        JobQueueOptions options;
        options.outputDirectory = folder_.path() / "Downloads";
        options.persistURL = folder_.path() / "jobs.json";
        options.maxConcurrent = runningJobs;
        queue = JobQueue::create(Engine(std::move(services)), scheduler, options);
        loaded = !queue->loadPersisted();
        DownloadPreferences preferences;
        preferences.maxConcurrent = runningJobs;
        queue->setPreferences(preferences);
        // As the application does once its start is over: what reading the
        // library (and the sizes measured before this one) freed goes back
        // to the system now, not in the middle of a measured call.
        releaseFreedMemory();
    }

    CaptureJob newFile(const std::string& id) const {
        CaptureJob capture = sampleCapture(id);
        capture.kind = MediaKind::file;
        // A plain file reports no video height: a height limit would end
        // its download at once, and a progress call would meet no download.
        capture.selection = Selection{};
        capture.expectedBytes = 1'000'000;
        return capture;
    }

    // Admits `count` downloads and starts them.
    std::vector<JobAttemptToken> startDownloads(int count) {
        std::vector<JobAttemptToken> tokens;
        for (int i = 0; i < count; ++i) {
            const std::string id = "running-" + std::to_string(i);
            if (queue->enqueueDownload(newFile(id))) return {};
        }
        // The run loop is kicked through the scheduler and starts each
        // download on a thread of its own: waited for, not assumed done
        // when the scheduler returns.
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < count; ++i) {
            std::optional<JobAttemptToken> token;
            while (!(token = queue->runningAttempt("running-" + std::to_string(i)))) {
                if (Clock::now() > giveUp) return {};
                scheduler.runDue();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            tokens.push_back(*token);
        }
        return tokens;
    }

    ManualScheduler scheduler;
    std::shared_ptr<JobQueue> queue;
    bool loaded = false;
};

struct Percentiles {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// The CPUs this process may run on, in order: at least one.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Keeps the calling thread on one CPU until it goes; its old CPUs come back
// then.
class PinnedToCpu {
public:
    explicit PinnedToCpu(int cpu) {
        if (pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~PinnedToCpu() {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
    }
    PinnedToCpu(const PinnedToCpu&) = delete;
    PinnedToCpu& operator=(const PinnedToCpu&) = delete;

private:
    cpu_set_t before_{};
    bool pinned_ = false;
};

Percentiles percentilesOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) { return values[static_cast<std::size_t>(share * (values.size() - 1))]; };
    return {at(0.5), at(0.99), values.back()};
}

// Progress calls for four running downloads while another thread, on a CPU
// of its own, does `beside` back to back; each call is timed, and so is
// each `beside` (its median in `<name>_ms`, its count in `<name>s`);
// `beside` says whether it was answered right. On a CPU of its own: with
// both threads on one CPU, a progress call woken from the lock would wait
// for the other's time slice to end (4 ms here), which the application's
// refresh, asleep between its snapshots, never makes it do.
void progressBeside(benchmark::State& state, const std::string& name, const std::function<bool(JobQueue&)>& beside) {
    const int count = static_cast<int>(state.range(0));
    LibraryQueue library(count);
    const auto tokens = library.startDownloads(runningJobs);
    if (!library.loaded || tokens.size() != runningJobs) {
        state.SkipWithError("the library did not load or its downloads did not start");
        return;
    }
    std::atomic<bool> going{true};
    std::atomic<bool> answeredRight{true};
    std::atomic<long> besides{0};
    std::vector<double> besideTimes;
    const std::vector<int> cpus = allowedCpus();
    std::optional<PinnedToCpu> caller;
    if (cpus.size() > 1) caller.emplace(cpus[0]);
    std::thread other([&] {
        std::optional<PinnedToCpu> own;
        if (cpus.size() > 1) own.emplace(cpus[1]);
        while (going) {
            const auto start = Clock::now();
            if (!beside(*library.queue)) answeredRight = false;
            besideTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ++besides;
        }
    });
    // The calls start once the other thread is under way.
    while (besides == 0) std::this_thread::yield();
    std::vector<double> waits;
    std::int64_t bytes = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        bytes += 262'144;
        const ProgressUpdate update{bytes, bytes * 2, 0, 0};
        const auto start = Clock::now();
        library.queue->applyProgress(tokens[next++ % tokens.size()], update);
        waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    going = false;
    other.join();
    if (!answeredRight) {
        state.SkipWithError(("a " + name + " was answered wrong").c_str());
        return;
    }
    for (int i = 0; i < runningJobs; ++i) {
        if (!library.queue->runningAttempt("running-" + std::to_string(i))) {
            state.SkipWithError("a download ended while its progress was measured");
            return;
        }
    }
    const Percentiles p = percentilesOf(waits);
    state.counters["rows"] = count;
    state.counters["median_us"] = p.median;
    state.counters["p99_us"] = p.p99;
    state.counters["max_us"] = p.max;
    state.counters[name + "s"] = static_cast<double>(besideTimes.size());
    state.counters[name + "_ms"] = percentilesOf(besideTimes).median;
}

void ProgressUnderRefresh(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0)) + runningJobs;
    progressBeside(state, "snapshot", [rows](JobQueue& queue) {
        const LocalQueueSnapshot snapshot = queue.localSnapshot();
        return snapshot.jobs.size() == rows;
    });
}

// A browser asks which of a page's links the library holds: the pages of
// two of its rows and a link it does not know.
void ProgressUnderLookup(benchmark::State& state) {
    const std::vector<std::string> links{"https://video.example/watch?v=job-7&list=PL123",
                                         "https://video.example/watch?v=job-9&list=PL123",
                                         "https://elsewhere.example/watch?v=unknown"};
    progressBeside(state, "lookup", [&](JobQueue& queue) {
        return queue.lookup(links).size() == 2;
    });
}

void StructuralChange(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LibraryQueue library(count);
    if (!library.loaded) {
        state.SkipWithError("the library did not load");
        return;
    }
    bool low = false;
    std::vector<double> times;
    for (auto _ : state) {
        low = !low;
        const auto start = Clock::now();
        if (library.queue->setJobSpeed("job-0", low ? SpeedPreset::low : SpeedPreset::high)) {
            state.SkipWithError("the change could not be saved");
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const Percentiles p = percentilesOf(times);
    state.counters["rows"] = count;
    state.counters["median_ms"] = p.median;
    state.counters["max_ms"] = p.max;
}

// A finished row removed from the middle of the library, a different one
// each time: the list is one row shorter and everything after it moves up.
void RemoveRow(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LibraryQueue library(count);
    if (!library.loaded) {
        state.SkipWithError("the library did not load");
        return;
    }
    int next = count / 2;
    std::vector<double> times;
    for (auto _ : state) {
        const std::string id = "job-" + std::to_string(next++ % count);
        const auto start = Clock::now();
        library.queue->removeLibraryJob(id);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const Percentiles p = percentilesOf(times);
    state.counters["rows"] = count;
    state.counters["median_ms"] = p.median;
    state.counters["max_ms"] = p.max;
}

// One queued row moved before the other, and back: two queued rows after
// the whole library, which stays where it is.
void MoveQueuedRow(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LibraryQueue library(count);
    if (!library.loaded) {
        state.SkipWithError("the library did not load");
        return;
    }
    // No download starts: the two rows stay queued.
    library.queue->setPreferences(DownloadPreferences{});
    std::vector<std::string> order = {"first", "second"};
    for (const auto& id : order) {
        if (library.queue->enqueueDownload(library.newFile(id))) {
            state.SkipWithError("the queued rows were not admitted");
            return;
        }
    }
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (library.queue->moveQueued(order[1], order[0], order)) {
            state.SkipWithError("the move was refused");
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::swap(order[0], order[1]);
    }
    const Percentiles p = percentilesOf(times);
    state.counters["rows"] = count;
    state.counters["median_ms"] = p.median;
    state.counters["max_ms"] = p.max;
}

void Admission(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LibraryQueue library(count);
    if (!library.loaded) {
        state.SkipWithError("the library did not load");
        return;
    }
    // No download starts: every admission meets the same queue.
    library.queue->setPreferences(DownloadPreferences{});
    int next = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const CaptureJob capture = library.newFile("admitted-" + std::to_string(next++));
        const auto start = Clock::now();
        if (const auto refusal = library.queue->enqueueDownload(capture)) {
            state.SkipWithError(("an admission was refused: " + refusal->message()).c_str());
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const Percentiles p = percentilesOf(times);
    state.counters["rows"] = count;
    state.counters["median_ms"] = p.median;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_ms"] = p.max;
    // Which admission was the slowest: the first after the load, or one
    // that met the journal's compaction.
    state.counters["max_at"] =
        static_cast<double>(std::max_element(times.begin(), times.end()) - times.begin());
}

void LocalSnapshot(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LibraryQueue library(count);
    if (!library.loaded) {
        state.SkipWithError("the library did not load");
        return;
    }
    std::vector<double> taking;
    std::vector<double> reading;
    for (auto _ : state) {
        const auto start = Clock::now();
        const LocalQueueSnapshot snapshot = library.queue->localSnapshot();
        const auto taken = Clock::now();
        std::size_t titles = 0;
        for (std::size_t i = 0; i < snapshot.jobs.size(); ++i) titles += snapshot.jobs[i].title.size();
        benchmark::DoNotOptimize(titles);
        taking.push_back(std::chrono::duration<double, std::milli>(taken - start).count());
        reading.push_back(std::chrono::duration<double, std::milli>(Clock::now() - taken).count());
    }
    state.counters["rows"] = count;
    state.counters["take_ms"] = percentilesOf(taking).median;
    state.counters["read_all_ms"] = percentilesOf(reading).median;
}

void EncodeJobsFile(benchmark::State& state) {
    const auto rows = finishedRows(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(encodeJobsFile(rows));
    state.counters["rows"] = static_cast<double>(rows.size());
}

// "rows load_ms snapshot_ms read_ms rss_kib peak_kib" of one run.
void StartUp(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path jobs = library(count) / "jobs.json";
    const int runs = std::max(3, std::atoi(std::getenv("TAVRO_BENCH_PAIRS") ? std::getenv("TAVRO_BENCH_PAIRS") : "5"));
    std::vector<double> startUp, reading, rss, peak, wall;
    try {
        for (auto _ : state) {
            for (int i = 0; i < runs; ++i) {
                const bench::ProcessRun run =
                    bench::runMeasured({bench::benchProgram("queue_library"), jobs.string()}, jobs.parent_path());
                std::istringstream fields(run.output);
                long rows = 0;
                double loadMs = 0, snapshotMs = 0, readMs = 0;
                long rssKiB = 0, peakKiB = 0;
                fields >> rows >> loadMs >> snapshotMs >> readMs >> rssKiB >> peakKiB;
                if (rows != count) throw std::runtime_error("the library did not load whole: " + run.output);
                startUp.push_back(loadMs + snapshotMs);
                reading.push_back(readMs);
                rss.push_back(static_cast<double>(rssKiB) / 1024.0);
                peak.push_back(static_cast<double>(peakKiB) / 1024.0);
                wall.push_back(run.seconds * 1000.0);
            }
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const auto s = bench::spreadOf(startUp);
    const auto r = bench::spreadOf(reading);
    const auto m = bench::spreadOf(rss);
    const auto h = bench::spreadOf(peak);
    const auto w = bench::spreadOf(wall);
    state.counters["rows"] = count;
    state.counters["startup_ms"] = s.median;
    state.counters["rss_MiB"] = m.median;
    std::printf("\n| work | Tavro | goal |\n|---|---|---|\n");
    std::printf("| start-up with a %d-row library (core load + snapshot) | %s ms | < 1000 ms: %s |\n", count,
                bench::describe(s, 1).c_str(), s.median < 1000 ? "met" : "not met");
    std::printf("| every row of that snapshot read once | %s ms | none named |\n", bench::describe(r, 1).c_str());
    std::printf("| our own process after the snapshot, resident / peak | %s / %s MiB (%.0f / %.0f bytes a row) | "
                "a few hundred bytes a row |\n",
                bench::describe(m, 1).c_str(), bench::describe(h, 1).c_str(), m.median * 1048576.0 / count,
                h.median * 1048576.0 / count);
    std::printf("(median (lowest–highest) of %d runs, each a fresh process; whole process %s ms)\n", runs,
                bench::describe(w, 0).c_str());
}

// The progress races: every size five times (see the top of this file).
void progressRuns(benchmark::internal::Benchmark* race) {
    race->Arg(512)->Arg(5000)->Arg(50000)->Iterations(20000)->Repetitions(5)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(ProgressUnderRefresh)->Apply(progressRuns);
BENCHMARK(ProgressUnderLookup)->Apply(progressRuns);
BENCHMARK(StructuralChange)->Arg(512)->Arg(5000)->Arg(50000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveRow)->Arg(512)->Arg(5000)->Arg(50000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(MoveQueuedRow)->Arg(512)->Arg(5000)->Arg(50000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(Admission)->Arg(512)->Arg(5000)->Arg(50000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(LocalSnapshot)->Arg(512)->Arg(5000)->Arg(50000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeJobsFile)->Arg(512)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(StartUp)->Arg(5000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
