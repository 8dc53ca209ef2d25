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
//   tavro-test-queue-crash download SUPPORT OUTPUT KIND URL MODE [OPTION...]
//       A queue as the application makes it (system client, ffmpeg,
//       ffprobe) on SUPPORT, downloading into OUTPUT. MODE "crash": admits
//       URL (KIND file, progressive, hls or dash) and kills itself the
//       moment the download's outcome is about to be saved, after its files
//       were published. "admit": admits URL and waits for the test to end
//       it; "admit-named" the same with the file name "Named clip" chosen,
//       so the download is staged. "thumbnail" and "thumbnail-named": as
//       "admit" and "admit-named", with an ffmpeg whose run for the
//       thumbnail kills this process (the media is published by then, the
//       thumbnail not yet made). "run": admits URL and waits until its row
//       is settled. "resume": restores the library and waits until every
//       row is settled. Both then shut the queue down and print each row as
//       "jobId state verdict path", one a line (verdict: verified,
//       unverified or unchecked), or, when the rows do not settle within
//       the limit, the same lines after "unsettled" and exit 3.
//       Options:
//         --named            the file name "Named clip" chosen (staged)
//         --audio=mp3|m4a    an audio export of the download
//         --share            OUTPUT is taken for a network share, so the
//                            download is staged in the scratch root and
//                            published by copying
//         --steps=FILE       every file-system step under OUTPUT, the
//                            scratch root and the publication records is
//                            written to FILE (file_step_counter.h)
//         --kill-before=N    the process kills itself right before step N
//         --settle-limit=S   how long "run" and "resume" wait (default 120)
//   tavro-test-queue-crash steps FOLDER LOG
//       Counts the steps under FOLDER into LOG while the standard library
//       makes, copies, renames and removes files and folders there.
// Exits 0 on success, 1 on failure, 2 on wrong usage, 3 when rows do not
// settle in time.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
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
#include "core/queue/publication_records.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"
#include "tests/queue/helpers/file_step_counter.h"
#include "tests/queue/helpers/library_evolution.h"

namespace {

namespace fs = std::filesystem;
using State = tavro::JobSummary::State;

int usage() {
    std::fprintf(stderr,
                 "usage: tavro-test-queue-crash store JOBS-FILE SEED\n"
                 "       tavro-test-queue-crash download SUPPORT OUTPUT KIND URL "
                 "crash|admit|admit-named|thumbnail|thumbnail-named|run|resume [OPTION...]\n"
                 "       tavro-test-queue-crash steps FOLDER LOG\n");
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

// How one download is set up and how this run of it goes.
struct DownloadSetup {
    fs::path support;
    fs::path output;
    std::string kind;
    std::string url;
    std::string mode;
    bool named = false;
    std::optional<tavro::MediaOutput::Audio> audio;
    bool share = false;
    std::optional<fs::path> steps;
    std::optional<std::uint64_t> killBefore;
    std::chrono::seconds settleLimit{120};
};

// Reads the options after the mode; false for one it does not know.
bool readOptions(DownloadSetup& setup, int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        const std::string_view option = argv[i];
        const auto value = [&](std::string_view name) -> std::optional<std::string> {
            if (!option.starts_with(name)) return std::nullopt;
            return std::string(option.substr(name.size()));
        };
        if (option == "--named") {
            setup.named = true;
        } else if (option == "--share") {
            setup.share = true;
        } else if (const auto audio = value("--audio=")) {
            setup.audio = tavro::fromRawValue<tavro::MediaOutput::Audio>(*audio);
            if (!setup.audio) return false;
        } else if (const auto steps = value("--steps=")) {
            setup.steps = *steps;
        } else if (const auto killBefore = value("--kill-before=")) {
            setup.killBefore = std::stoull(*killBefore);
        } else if (const auto limit = value("--settle-limit=")) {
            setup.settleLimit = std::chrono::seconds(std::stoll(*limit));
        } else {
            return false;
        }
    }
    return true;
}

// A detector that takes `share` and every folder in it for a network
// share mounted there, and any other folder for a local one.
tavro::DestinationStorageDetector shareDetector(const fs::path& share) {
    const std::string mount = share.string();
    return tavro::DestinationStorageDetector([mount](const std::string& folder) {
        const bool inside = folder == mount || folder.starts_with(mount + "/");
        return std::optional<tavro::DestinationVolumeProbeResult>(tavro::DestinationVolumeProbeResult{
            .isMounted = true,
            .isLocalVolume = !inside,
            .mountPath = inside ? mount : "/",
            .isWritable = true,
            .filesystemType = inside ? "nfs" : "ext4"});
    });
}

tavro::MediaKind mediaKind(const std::string& kind) {
    if (kind == "hls") return tavro::MediaKind::hls;
    if (kind == "dash") return tavro::MediaKind::dash;
    if (kind == "progressive") return tavro::MediaKind::progressive;
    return tavro::MediaKind::file;
}

std::string_view verdict(const tavro::JobSummary& row) {
    if (!row.verified) return "unchecked";
    return *row.verified ? "verified" : "unverified";
}

void printRows(const std::vector<tavro::JobSummary>& rows) {
    for (const auto& row : rows)
        std::printf("%s %s %s %s\n", row.jobId.c_str(), std::string(tavro::rawValue(row.state)).c_str(),
                    std::string(verdict(row)).c_str(), row.path.value_or("-").c_str());
    std::fflush(stdout);
}

int runDownload(const DownloadSetup& setup) {
    const std::string& mode = setup.mode;
    const bool crash = mode == "crash";
    const bool admits = mode != "resume";
    const bool settles = mode == "run" || mode == "resume";
    const fs::path output = fs::weakly_canonical(setup.output);
    const fs::path scratchRoot = setup.support / "scratch";
    if (setup.steps || setup.killBefore) {
        tavro::testkit::FileSteps::start(
            {.roots = {output, scratchRoot, tavro::PublicationRecords::besideJobsFile(setup.support / "jobs.json")},
             .log = setup.steps,
             .killBefore = setup.killBefore});
    }
    tavro::EngineServices services;
    services.client = std::make_shared<tavro::SystemHTTPClient>(
        tavro::HTTPSessionConfiguration{},
        [] { return std::optional<tavro::ResolvedProxy>(tavro::ResolvedProxy::direct()); });
    const bool killAtThumbnail = mode.starts_with("thumbnail");
    services.remuxer = std::make_shared<tavro::FFmpegRemuxer>(
        killAtThumbnail ? ffmpegKillingAtThumbnail(setup.support) : fs::path("/usr/bin/ffmpeg"));
    services.scratchRoot = scratchRoot;
    services.sleeper = std::make_shared<tavro::TaskSleeper>();
    services.pageExtractor = std::make_shared<tavro::MissingPageExtractor>();
    services.limiter = std::make_shared<tavro::BandwidthLimiter>(std::nullopt);
    if (setup.share) services.destinationDetector = shareDetector(output);
    const tavro::Engine engine(std::move(services));
    tavro::TimerScheduler scheduler;

    tavro::JobQueueOptions options;
    options.outputDirectory = output;
    options.persistURL = setup.support / "jobs.json";
    options.probeURL = fs::path("/usr/bin/ffprobe");
    if (crash) options.fileSystem = std::make_shared<KillAtOutcome>();
    auto queue = tavro::JobQueue::create(engine, scheduler, std::move(options));
    if (const auto error = queue->loadPersisted()) {
        std::fprintf(stderr, "restore failed: %s\n", error->message().c_str());
        return 1;
    }
    if (admits) {
        tavro::CaptureJob job;
        job.jobId = "crash-" + setup.kind;
        job.kind = mediaKind(setup.kind);
        job.pageTitle = "Crash " + setup.kind;
        job.source.url = setup.url;
        job.selection = tavro::Selection{};
        if (setup.named || mode.ends_with("-named")) job.destination = tavro::DownloadDestination{.filename = "Named clip"};
        if (setup.audio) job.output = tavro::MediaOutput{.audio = setup.audio};
        if (const auto refusal = queue->enqueueDownload(job)) {
            std::fprintf(stderr, "refused: %s\n", refusal->message().c_str());
            return 1;
        }
    }
    if (!settles) {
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
    const auto deadline = std::chrono::steady_clock::now() + setup.settleLimit;
    for (;;) {
        const auto rows = queue->list();
        bool all = true;
        for (const auto& row : rows) all = all && settled(row);
        if (all) break;
        if (std::chrono::steady_clock::now() > deadline) {
            std::printf("unsettled\n");
            printRows(rows);
            // Not through the queue's shutdown: it would wait for the work
            // that never settled.
            std::_Exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What the settled rows still had under way (a publication record's
    // removal, say) ends before the rows are told.
    queue->shutdown();
    printRows(queue->list());
    return 0;
}

// The standard library's calls on files and folders, each counted.
int runSteps(const fs::path& folder, const fs::path& log) {
    tavro::testkit::FileSteps::start({.roots = {folder}, .log = log});
    fs::create_directories(folder / "a" / "b");
    const int file = ::open((folder / "a" / "b" / "file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (file < 0 || ::fsync(file) != 0 || ::close(file) != 0) return 1;
    fs::copy_file(folder / "a" / "b" / "file", folder / "a" / "copy");
    fs::rename(folder / "a" / "copy", folder / "a" / "renamed");
    fs::remove_all(folder / "a");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "store") == 0) return runStore(argv[2], std::stoull(argv[3]));
        if (argc == 4 && std::strcmp(argv[1], "steps") == 0) return runSteps(argv[2], argv[3]);
        if (argc >= 7 && std::strcmp(argv[1], "download") == 0) {
            DownloadSetup setup{.support = argv[2], .output = argv[3], .kind = argv[4], .url = argv[5], .mode = argv[6]};
            if (!readOptions(setup, argc, argv, 7)) return usage();
            return runDownload(setup);
        }
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}
