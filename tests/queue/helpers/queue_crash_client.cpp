// The job queue's persistence in a process of its own, so a test can end it
// without warning (SIGKILL) at any moment, as a crash or a forced quit
// would. A fresh program rather than a fork of the test: a fork of a process
// with threads may inherit a lock that no thread will release.
//
// Usage:
//   tavro-test-queue-crash store JOBS-FILE SEED
//       Saves the library of evolveLibrary(SEED) step after step, for ever,
//       writing each step's number on standard output once its save
//       returned.
//   tavro-test-queue-crash download SUPPORT OUTPUT KIND URL MODE
//       A queue as the application makes it (system client, ffmpeg,
//       ffprobe) on SUPPORT. MODE "crash": admits URL (KIND file, hls or dash)
//       and kills itself the moment the download's outcome is about to be
//       saved, after its files were published. "admit": admits URL and
//       waits for the test to end it; "admit-named" the same with the
//       file name "Named clip" chosen, so the download is staged.
//       "thumbnail" and "thumbnail-named": as "admit" and "admit-named",
//       with an ffmpeg whose run for the thumbnail kills this process (the
//       media is published by then, the thumbnail not yet made).
//       "resume": restores the library, waits until every row is settled
//       and prints each row as "jobId state path", one a line.
// Exits 0 on success, 1 on failure, 2 on wrong usage.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/system_http_client.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/queue/jobs_store.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"
#include "tests/queue/helpers/library_evolution.h"

namespace {

namespace fs = std::filesystem;
using State = tavro::JobSummary::State;

int usage() {
    std::fprintf(stderr,
                 "usage: tavro-test-queue-crash store JOBS-FILE SEED\n"
                 "       tavro-test-queue-crash download SUPPORT OUTPUT KIND URL "
                 "crash|admit|admit-named|thumbnail|thumbnail-named|resume\n");
    return 2;
}

int runStore(const fs::path& jobsFile, std::uint64_t seed) {
    tavro::JobsStore store(jobsFile, nullptr);
    tavro::JobRowList rows = store.load().value_or(tavro::JobRowList());
    for (std::uint64_t step = 1;; ++step) {
        rows = tavro::testkit::evolveLibrary(rows, seed, step);
        store.save(rows);
        const std::string line = std::to_string(step) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    }
}

// The POSIX calls, except that the save of a download's outcome ends the
// process before a byte of it is written.
class KillAtOutcome final : public tavro::PrivateFileSystem {
public:
    int openExclusive(const char* path, mode_t mode) const override { return real_.openExclusive(path, mode); }
    ssize_t write(int fd, const void* buffer, std::size_t count) const override { return real_.write(fd, buffer, count); }
    int fsync(int fd) const override { return real_.fsync(fd); }
    int close(int fd) const override { return real_.close(fd); }
    int rename(const char* from, const char* to) const override { return real_.rename(from, to); }
    int unlink(const char* path) const override { return real_.unlink(path); }
    int fsyncDirectory(const char* path) const override { return real_.fsyncDirectory(path); }
    ssize_t append(int fd, const void* buffer, std::size_t count) const override {
        const std::string_view line(static_cast<const char*>(buffer), count);
        if (line.find("\"state\":\"done\"") != std::string_view::npos) std::raise(SIGKILL);
        return real_.append(fd, buffer, count);
    }

private:
    tavro::PosixPrivateFileSystem real_;
};

// A program in ffmpeg's place that runs ffmpeg, but kills this process
// (SIGKILL) instead of making a thumbnail, written into `folder`.
fs::path ffmpegKillingAtThumbnail(const fs::path& folder) {
    const fs::path program = folder / "ffmpeg-killing-at-thumbnail";
    const std::string script = "#!/bin/sh\n"
                               "case \"$*\" in *.tavro-thumb-*) kill -KILL " +
                               std::to_string(::getpid()) +
                               "; exit 1 ;; esac\n"
                               "exec /usr/bin/ffmpeg \"$@\"\n";
    std::FILE* file = std::fopen(program.c_str(), "w");
    if (!file) throw std::runtime_error("cannot write " + program.string());
    const bool written = std::fwrite(script.data(), 1, script.size(), file) == script.size();
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + program.string());
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

bool settled(const tavro::JobSummary& row) {
    return row.state == State::error || (row.state == State::done && row.verified.has_value());
}

int runDownload(const fs::path& support, const fs::path& output, const std::string& kind, const std::string& url,
                const std::string& mode) {
    const bool crash = mode == "crash";
    const bool admits = mode != "resume";
    tavro::EngineServices services;
    services.client = std::make_shared<tavro::SystemHTTPClient>(
        tavro::HTTPSessionConfiguration{},
        [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
    const bool killAtThumbnail = mode.starts_with("thumbnail");
    services.remuxer = std::make_shared<tavro::FFmpegRemuxer>(
        killAtThumbnail ? ffmpegKillingAtThumbnail(support) : fs::path("/usr/bin/ffmpeg"));
    services.scratchRoot = support / "scratch";
    services.sleeper = std::make_shared<tavro::TaskSleeper>();
    services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
    services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
    const tavro::Engine engine(std::move(services));
    tavro::TimerScheduler scheduler;

    tavro::JobQueueOptions options;
    options.outputDirectory = output;
    options.persistURL = support / "jobs.json";
    options.probeURL = fs::path("/usr/bin/ffprobe");
    if (crash) options.fileSystem = std::make_shared<KillAtOutcome>();
    auto queue = tavro::JobQueue::create(engine, scheduler, std::move(options));
    if (const auto error = queue->loadPersisted()) {
        std::fprintf(stderr, "restore failed: %s\n", error->message().c_str());
        return 1;
    }
    if (admits) {
        tavro::CaptureJob job;
        job.jobId = "crash-" + kind;
        job.kind = kind == "hls"    ? tavro::MediaKind::hls
                   : kind == "dash" ? tavro::MediaKind::dash
                                    : tavro::MediaKind::file;
        job.pageTitle = "Crash " + kind;
        job.source.url = url;
        job.selection = tavro::Selection{};
        if (mode.ends_with("-named")) job.destination = tavro::DownloadDestination{.filename = "Named clip"};
        if (const auto refusal = queue->enqueueDownload(job)) {
            std::fprintf(stderr, "refused: %s\n", refusal->message().c_str());
            return 1;
        }
        // The outcome's save ends the process ("crash"), or the test does;
        // a download that fails first ends the wait with an error.
        for (;;) {
            const auto rows = queue->list();
            if (!rows.empty() && rows.front().state == State::error) {
                std::fprintf(stderr, "the download failed: %s\n", rows.front().message.value_or("").c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    for (;;) {
        const auto rows = queue->list();
        bool all = true;
        for (const auto& row : rows) all = all && settled(row);
        if (all) {
            for (const auto& row : rows)
                std::printf("%s %s %s\n", row.jobId.c_str(), std::string(tavro::rawValue(row.state)).c_str(),
                            row.path.value_or("-").c_str());
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "store") == 0) return runStore(argv[2], std::stoull(argv[3]));
        if (argc == 7 && std::strcmp(argv[1], "download") == 0)
            return runDownload(argv[2], argv[3], argv[4], argv[5], argv[6]);
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}
