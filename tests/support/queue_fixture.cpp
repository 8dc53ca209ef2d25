/*
 * Builds job queues for tests on a temporary folder, with substitutes for the network, the tools
 * and the waits. The fixture owns the collaborators and hands the same ones to each queue that
 * make() builds, so a second make() acts as a restart on the same job file, clocks and log. Rows
 * can be written before a queue starts and read back through a separate reading store. The queue's
 * own saves go through a file system that a test can make fail or stall.
 */
#include "tests/support/queue_fixture.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/extract/page_extractor_substitutes.h"
#include "core/http/scripted_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/queue/jobs_file.h"
#include "core/queue/jobs_store.h"
#include "core/queue/queue_files.h"
#include "core/queue/workspace_file.h"
#include "core/runtime/sleeper.h"

namespace tavro::testkit {

namespace fs = std::filesystem;

int SwitchablePrivateFileSystem::openExclusive(const char* path, mode_t mode) const {
    return real_.openExclusive(path, mode);
}
ssize_t SwitchablePrivateFileSystem::write(int fd, const void* buffer, std::size_t count) const {
    return real_.write(fd, buffer, count);
}
int SwitchablePrivateFileSystem::fsync(int fd) const { return real_.fsync(fd); }
int SwitchablePrivateFileSystem::close(int fd) const { return real_.close(fd); }
// Counted before the failure check, so `saves` includes the tries that failed. On failure the real
// rename is skipped and the file at `to` keeps its old content.
int SwitchablePrivateFileSystem::rename(const char* from, const char* to) const {
    ++saves;
    if (failSaves) {
        errno = EIO;
        return -1;
    }
    return real_.rename(from, to);
}
ssize_t SwitchablePrivateFileSystem::append(int fd, const void* buffer, std::size_t count) const {
    ++saves;
    // Nothing is written on this path, not even part of a line. errno is set because callers of a
    // POSIX-style call look there for the reason.
    if (failSaves) {
        errno = EIO;
        return -1;
    }
    return real_.append(fd, buffer, count);
}
int SwitchablePrivateFileSystem::syncData(int fd) const {
    if (holdFlushes) {
        // Counted once, before the wait, so a test can poll heldFlushes to learn that a flush has
        // got this far. The calling thread stays here until the test clears holdFlushes; then the
        // real flush still runs.
        ++heldFlushes;
        while (holdFlushes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return real_.syncData(fd);
}
int SwitchablePrivateFileSystem::unlink(const char* path) const { return real_.unlink(path); }
int SwitchablePrivateFileSystem::fsyncDirectory(const char* path) const { return real_.fsyncDirectory(path); }

Engine makeQueueTestEngine(const fs::path& scratchRoot, std::shared_ptr<MemoryHTTPClient> client,
                           std::optional<DestinationStorageDetector> detector) {
    EngineServices services;
    services.client = client ? std::move(client) : std::make_shared<MemoryHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = scratchRoot;
    services.sleeper = std::make_shared<NoSleeper>();
    services.pageExtractor = std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    // Without a detector the default in EngineServices stays in place.
    if (detector) services.destinationDetector = std::move(*detector);
    return Engine(std::move(services));
}

CaptureJob sampleQueueCapture(const std::string& jobId) {
    CaptureJob capture;
    capture.jobId = jobId;
    capture.kind = MediaKind::progressive;
    capture.pageUrl = "https://video.example/watch?v=" + jobId;
    capture.pageTitle = "Clip " + jobId;
    capture.source.url = "https://cdn.example/" + jobId + ".mp4";
    return capture;
}

JobSummary sampleQueueRow(const std::string& jobId, JobSummary::State state) {
    const CaptureJob capture = sampleQueueCapture(jobId);
    JobSummary row = JobSummary::make(jobId, capture.pageTitle, state, capture);
    row.sourceURL = capture.source.url;
    row.pageURL = capture.pageUrl;
    // Only a finished row names a file, and no file is created at that path.
    if (state == JobSummary::State::done) row.path = "/media/" + jobId + ".mp4";
    return row;
}

JobSummary queueRowOf(const JobQueue& queue, const std::string& jobId) {
    for (const auto& row : queue.list(true))
        if (row.jobId == jobId) return row;
    // ADD_FAILURE records the failure without ending the test, so the caller goes on with an empty
    // row.
    ADD_FAILURE() << "no row " << jobId;
    return {};
}

bool queueEventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline catches a change made during the final sleep. It also means
    // the condition is checked at least once: with a limit of zero the loop is skipped and this
    // line alone decides.
    return condition();
}

QueueFixture::QueueFixture()
    : engine(makeQueueTestEngine(fs::path("/nonexistent-scratch"))), folder_("tavro-queue") {
    support_ = folder_.path() / "support";
    output_ = folder_.path() / "Downloads";
    fs::create_directories(support_);
    fs::create_directories(output_);
    jobsFile_ = support_ / "jobs.json";
    // Members are built in declaration order, and `engine` comes before folder_, so the
    // initializer could only give it a placeholder path. It is replaced here, once the support
    // folder is known, and now answers from `http`.
    engine = makeQueueTestEngine(support_ / "scratch", http);
}

std::shared_ptr<JobQueue> QueueFixture::make() {
    JobQueueOptions options;
    options.outputDirectory = output_;
    options.persistURL = jobsFile_;
    options.diagnostics = log;
    options.fileSystem = fileSystem;
    options.clock = wallClock;
    options.desktopOpener = desktopOpener;
    options.probeURL = probeURL;
    options.probeClock = probeClock;
    options.digestCache = digestCache;
    // The lambda holds the counter itself and not the fixture, so a queue that outlives the
    // fixture can still report a change.
    options.onChange = [counter = changes] { ++*counter; };
    return JobQueue::create(engine, scheduler, std::move(options));
}

// With no persistURL the queue is given no job file. The switchable file system, the opener and
// the probe settings are not passed either, so failSaves and holdFlushes have no effect on this
// queue.
std::shared_ptr<JobQueue> QueueFixture::makeInMemory() {
    JobQueueOptions options;
    options.outputDirectory = output_;
    options.clock = wallClock;
    options.diagnostics = log;
    options.onChange = [counter = changes] { ++*counter; };
    return JobQueue::create(engine, scheduler, std::move(options));
}

fs::path QueueFixture::workspaceFile() const { return workspaceFilePath(jobsFile_); }

void QueueFixture::writeWorkspace(const DownloadWorkspaceDefinitions& definitions) const {
    writePrivateSnapshot(encodeWorkspaceFile(definitions), workspaceFile());
}

// Goes through the plain POSIX file system and not `fileSystem`, so preparing rows works while
// failSaves is set and does not raise `saves`.
void QueueFixture::writeRows(const std::vector<JobSummary>& rows) const {
    writeJobsFile(rows, jobsFile_, posixPrivateFileSystem());
}

nlohmann::json storedJobsJson(const fs::path& jobsFile) {
    // A reading store: the library may belong to a program running beside
    // the test, whose journal line may be half written right now.
    JobsStore store(jobsFile, nullptr, nullptr, nullptr, JobsStore::Access::read);
    const auto rows = store.load();
    // Loaded rows are encoded again, so changes still in the journal appear in the result as
    // ordinary rows.
    return nlohmann::json::parse(encodeJobsFile(rows ? rows->summaries() : std::vector<JobSummary>{}));
}

std::vector<JobSummary> QueueFixture::savedRows() const {
    // As the next start reads them: the job file with its journal, left as
    // they are for the queue that may own them.
    JobsStore store(jobsFile_, nullptr, nullptr, nullptr, JobsStore::Access::read);
    const auto rows = store.load();
    if (!rows) return {};
    return rows->summaries();
}

}  // namespace tavro::testkit
