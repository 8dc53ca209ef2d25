// Our side of the request server's load race: the application's listener
// and request server, as the application builds them, over a job queue of
// `--rows` rows read from a job file, on the Unix socket `--socket`. Peers
// are checked as the application checks them: only the host program beside
// `--app` is served. Prints "ready" once it listens and serves until
// SIGTERM or SIGINT, then exits 0.
//
//   ipc_bench_server --socket PATH --app PATH [--rows 512] [--unfinished 20]
//                    [--slots 64] [--folder SCRATCH] [--log on]

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "core/auth/socket_peer_policy.h"
#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_file.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"
#include "core/server/job_ipc_server.h"
#include "core/server/local_socket_listener.h"
#include "core/server/socket_peer_gate.h"
#include "bench/programs/own_peak.h"

using namespace tavro;
namespace fs = std::filesystem;

namespace {

std::string argument(int argc, char** argv, const std::string& name, const std::string& fallback = "") {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    if (fallback.empty()) {
        std::cerr << "missing " << name << "\n";
        std::exit(64);
    }
    return fallback;
}

// Rows as real downloads leave them: a page, a source with a signed link, a
// title, a saved capture.
std::vector<JobSummary> rows(int count, int unfinished) {
    std::vector<JobSummary> out;
    for (int i = 0; i < count; ++i) {
        const std::string id = "job-" + std::to_string(i);
        CaptureJob capture;
        capture.jobId = id;
        capture.kind = MediaKind::hls;
        capture.pageUrl = "https://video.example/watch?v=" + id + "&list=PL0123456789";
        capture.pageTitle = "A talk about something interesting, part " + std::to_string(i);
        capture.source.url = "https://cdn.example/hls/" + id + "/master.m3u8?expires=1900000000&sig=abcdef0123456789";
        capture.source.referrer = capture.pageUrl;
        const bool open = i < unfinished;
        JobSummary row = JobSummary::make(id, capture.pageTitle, open ? JobSummary::State::queued : JobSummary::State::done,
                                          capture);
        row.sourceURL = capture.source.url;
        row.pageURL = capture.pageUrl;
        if (!open) {
            row.path = "/home/user/Downloads/" + capture.pageTitle + ".mp4";
            row.fileBytes = 123'456'789;
            row.durationSeconds = 1234.5;
            row.verified = true;
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Refusals and peer decisions on standard error, for a run that asks.
class StandardErrorLog final : public LogSink {
public:
    void log(const LogEvent& event) override {
        if (event.event == "ipc.peer.observed") return;
        const std::lock_guard guard(mutex_);
        std::cerr << event.event << ": " << event.message << "\n";
    }

private:
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path socket = argument(argc, argv, "--socket");
    const std::string app = argument(argc, argv, "--app");
    const int count = std::stoi(argument(argc, argv, "--rows", "512"));
    const int unfinished = std::stoi(argument(argc, argv, "--unfinished", "20"));
    const auto slots = static_cast<std::size_t>(std::stoul(argument(argc, argv, "--slots", "64")));
    const fs::path folder = argument(argc, argv, "--folder", socket.parent_path().string());
    const bool verbose = argument(argc, argv, "--log", "off") == "on";
    const std::shared_ptr<LogSink> log = verbose ? std::make_shared<StandardErrorLog>() : nullptr;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const fs::path jobs = folder / "jobs.json";
    writeJobsFile(rows(count, unfinished), jobs, posixPrivateFileSystem());

    EngineServices services;
    services.client = std::make_shared<MemoryHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = folder / "scratch";
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    TimerScheduler scheduler(SchedulerClock::bootTime);
    JobQueueOptions options;
    options.outputDirectory = folder;
    options.persistURL = jobs;
    const auto queue = JobQueue::create(Engine(std::move(services)), scheduler, options);
    if (const auto error = queue->loadPersisted()) {
        std::cerr << error->message() << "\n";
        return 1;
    }

    JobIPCServer server(queue, nullptr, {});
    const SocketPeerGate gate(SocketPeerGate::currentProcess(SocketPeerPolicy::expectedHostPaths(app, std::nullopt, false, {})),
                              log, nullptr);
    LocalSocketListenerOptions listenerOptions;
    listenerOptions.socketPath = socket;
    listenerOptions.maxConnections = slots;
    LocalSocketListener listener(server, gate, scheduler, log, nullptr, listenerOptions);
    listener.start();
    std::cout << "ready" << std::endl;

    int signal = 0;
    sigwait(&stopSignals, &signal);
    listener.stop();
    std::cout << "peak-connections " << listener.peakConnectionCount() << std::endl;
    return 0;
}
