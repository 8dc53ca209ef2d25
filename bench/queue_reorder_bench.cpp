// What a move in the queue costs when the list holds 5,000 rows: the
// library's finished rows fill the list, 16 queued rows wait to start and 32
// saved rows wait for later, spread through it.
//
// - MoveQueued: one queued row to the end of the start order and back.
// - MoveWaiting: one saved row to the end of the saved list and back.
//
// Each move is checked against the order the client saw, rearranges the
// rows, is written to the job file (file and folder fsync, rename) before it
// shows, and is announced. Runs in the current folder, or in
// $TAVRO_BENCH_DIR, so the fsync reaches a real disk. Not a race: no other
// program does this work; the figure is the time per move.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/offline_queue_parts.h"
#include "core/engine/engine.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_file.h"
#include "core/runtime/manual_scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using State = JobSummary::State;

constexpr int rowCount = 5'000;
constexpr int queuedRows = 16;
constexpr int savedRows = 32;

std::vector<JobSummary> sampleRows(std::vector<std::string>& queued, std::vector<std::string>& saved) {
    std::vector<JobSummary> rows;
    rows.reserve(rowCount);
    const int stride = rowCount / (queuedRows + savedRows);
    for (int i = 0; i < rowCount; ++i) {
        const std::string id = "job-" + std::to_string(i);
        CaptureJob capture;
        capture.jobId = id;
        capture.kind = MediaKind::file;
        capture.pageTitle = "A reasonably long title of the video number " + std::to_string(i);
        capture.source.url = "https://cdn.example/media/" + id + "/video-1080p.mp4";
        capture.selection = Selection{};
        State state = State::done;
        if (i % stride == 0 && static_cast<int>(queued.size()) < queuedRows) {
            state = State::queued;
            queued.push_back(id);
        } else if (i % stride == 1 && static_cast<int>(saved.size()) < savedRows) {
            state = State::waiting;
            saved.push_back(id);
        }
        JobSummary row = JobSummary::make(id, capture.pageTitle, state, capture);
        row.sourceURL = capture.source.url;
        if (state == State::done) {
            row.path = "/home/user/Downloads/" + capture.pageTitle + ".mp4";
            row.verified = true;
            row.fileBytes = 123'456'789;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

template <typename Move>
void runMoves(benchmark::State& state, bool queuedList, Move move) {
    bench::BenchFolder folder("reorder-bench");
    const fs::path jobsFile = folder.path() / "jobs.json";
    std::vector<std::string> queued;
    std::vector<std::string> saved;
    writeJobsFile(sampleRows(queued, saved), jobsFile, posixPrivateFileSystem());
    ManualScheduler scheduler;
    JobQueueOptions options;
    options.outputDirectory = folder.path();
    options.persistURL = jobsFile;
    const auto queue = JobQueue::create(bench::offlineEngine(folder.path() / "scratch"), scheduler, options);
    if (queue->loadPersisted()) {
        state.SkipWithError("the job file did not load");
        return;
    }
    std::vector<std::string> order = queuedList ? queued : saved;
    for (auto _ : state) {
        // The front row to the end, then back before the new second row.
        const std::string first = order.front();
        std::vector<std::string> moved(order.begin() + 1, order.end());
        moved.push_back(first);
        if (move(*queue, first, std::nullopt, order)) {
            state.SkipWithError("the move was refused");
            return;
        }
        if (move(*queue, first, std::optional<std::string>(moved.front()), moved)) {
            state.SkipWithError("the move back was refused");
            return;
        }
    }
    state.counters["rows"] = static_cast<double>(queue->list().size());
    state.counters["moves"] = benchmark::Counter(2.0, benchmark::Counter::kIsIterationInvariantRate);
}

void MoveQueued(benchmark::State& state) {
    runMoves(state, true, [](JobQueue& queue, const std::string& id, const std::optional<std::string>& before,
                             const std::vector<std::string>& order) { return queue.moveQueued(id, before, order); });
}

void MoveWaiting(benchmark::State& state) {
    runMoves(state, false, [](JobQueue& queue, const std::string& id, const std::optional<std::string>& before,
                              const std::vector<std::string>& order) { return queue.moveWaiting(id, before, order); });
}

}  // namespace

BENCHMARK(MoveQueued)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MoveWaiting)->Unit(benchmark::kMillisecond)->UseRealTime();
