// A stand-in for the Tavro application in the bridge tests and the bridge
// benchmark: the job queue on a state folder, an engine built as the
// application builds it (system HTTP client, ffmpeg), and the application's
// socket server, until SIGTERM or SIGINT. Copied as "Tavro" beside copies of
// TavroHost and TavroSafariExtension, so the bridges' peer checks see the
// layout of an installation.
//
// Started without arguments (the host starts the application that way);
// the state folder comes from TAVRO_TEST_BRIDGE_STATE ("jobs.json" in it,
// downloads into its "Downloads"), the socket folder from XDG_RUNTIME_DIR.
// With TAVRO_TEST_BRIDGE_SEED_ROWS=N and no job file yet, first writes one of
// N rows, saved and finished by turns (the benchmark's queue).
// Writes its process id to TAVRO_TEST_BRIDGE_STATE/ready once the sockets are
// bound. Exits 0 after a clean stop, 1 when it could not start.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/bridge/socket_server.h"
#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/platform/private_runtime_folder.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/jobs_file.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"

namespace fs = std::filesystem;

namespace {

void seedRows(const fs::path& jobsFile, std::size_t count) {
    std::vector<tavro::JobSummary> rows;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = "saved-" + std::to_string(i);
        tavro::CaptureJob capture;
        capture.jobId = id;
        capture.kind = tavro::MediaKind::progressive;
        capture.pageUrl = "https://video.example/watch?v=" + id;
        capture.pageTitle = "Clip " + id;
        capture.source.url = "https://cdn.example/" + id + ".mp4";
        auto state = i % 2 == 0 ? tavro::JobSummary::State::waiting : tavro::JobSummary::State::done;
        tavro::JobSummary row = tavro::JobSummary::make(id, capture.pageTitle, state, capture);
        row.sourceURL = capture.source.url;
        row.pageURL = capture.pageUrl;
        if (state == tavro::JobSummary::State::done) row.path = "/media/" + id + ".mp4";
        rows.push_back(std::move(row));
    }
    tavro::writeJobsFile(rows, jobsFile, tavro::posixPrivateFileSystem());
}

}  // namespace

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const char* stateText = std::getenv("TAVRO_TEST_BRIDGE_STATE");
    if (!stateText) return 1;
    const fs::path state(stateText);
    try {
        tavro::TimerScheduler scheduler;
        tavro::EngineServices services;
        services.client = std::make_shared<tavro::SystemHTTPClient>(
            tavro::HTTPSessionConfiguration{},
            [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
        services.remuxer = std::make_shared<tavro::FFmpegRemuxer>("/usr/bin/ffmpeg");
        services.scratchRoot = state / "scratch";
        services.sleeper = std::make_shared<tavro::TaskSleeper>();
        services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
        services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
        fs::create_directories(state / "Downloads");
        if (const char* seed = std::getenv("TAVRO_TEST_BRIDGE_SEED_ROWS"); seed && !fs::exists(state / "jobs.json"))
            seedRows(state / "jobs.json", static_cast<std::size_t>(std::strtoul(seed, nullptr, 10)));
        tavro::JobQueueOptions options;
        options.outputDirectory = state / "Downloads";
        options.persistURL = state / "jobs.json";
        auto queue = tavro::JobQueue::create(tavro::Engine(std::move(services)), scheduler, options);
        queue->loadPersisted();
        tavro::SocketServerOptions serverOptions;
        serverOptions.socketFolder = tavro::PrivateRuntimeFolder::ensure(std::getenv("XDG_RUNTIME_DIR"));
        serverOptions.allowedPeerPaths = tavro::SocketServer::allowedPeerPaths(fs::read_symlink("/proc/self/exe"));
        tavro::SocketServer server(queue, scheduler, nullptr, nullptr, serverOptions);
        server.bindAndListen();
        std::ofstream(state / "ready") << ::getpid() << "\n";
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the stand-in application could not start: %s\n", error.what());
        return 1;
    }
}
