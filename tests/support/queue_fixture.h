#pragma once
// A job queue on a temporary support folder for tests: an engine whose
// services touch no network or tool, the manual scheduler (time moves only
// when the test says), a recording log, and a file system for the job file
// that can be told to fail.

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/engine.h"
#include "core/http/scripted_http_client.h"
#include "core/model/capture_job.h"
#include "core/model/engine_error.h"
#include "core/model/download_workspace.h"
#include "core/model/job_summary.h"
#include "core/platform/desktop_opener.h"
#include "core/platform/private_snapshot_writer.h"
#include "core/queue/job_queue.h"
#include "core/runtime/log_sink.h"
#include "core/runtime/manual_scheduler.h"
#include "core/util/clock.h"
#include "tests/support/slowed_clock.h"
#include "tests/support/temp_folder.h"

namespace tavro {
// Failures name the error's case and sentence.
inline void PrintTo(const EngineError& error, std::ostream* out) { *out << error.code() << ": " << error.message(); }
}  // namespace tavro

namespace tavro::testkit {

// The POSIX calls, except that every save fails (EIO) while `failSaves` is
// set: renames of whole files into place and appends to the job file's
// journal. `saves` counts the saves tried.
class SwitchablePrivateFileSystem final : public PrivateFileSystem {
public:
    mutable std::atomic<bool> failSaves{false};
    mutable std::atomic<int> saves{0};
    // While set, a flush of the journal waits until it is cleared; each
    // flush that waited is counted.
    mutable std::atomic<bool> holdFlushes{false};
    mutable std::atomic<int> heldFlushes{0};

    int openExclusive(const char* path, mode_t mode) const override;
    ssize_t write(int fd, const void* buffer, std::size_t count) const override;
    int fsync(int fd) const override;
    int close(int fd) const override;
    int rename(const char* from, const char* to) const override;
    int unlink(const char* path) const override;
    int fsyncDirectory(const char* path) const override;
    ssize_t append(int fd, const void* buffer, std::size_t count) const override;
    int syncData(int fd) const override;

private:
    PosixPrivateFileSystem real_;
};

// An engine on substitutes: no network, no ffmpeg, no extractor, no waits;
// its HTTP answers come from `client` (nothing answers without one), and
// its folders are judged by `detector` when one is given.
Engine makeQueueTestEngine(const std::filesystem::path& scratchRoot,
                           std::shared_ptr<MemoryHTTPClient> client = nullptr,
                           std::optional<DestinationStorageDetector> detector = std::nullopt);

// A capture of a progressive download of `jobId`.
CaptureJob sampleQueueCapture(const std::string& jobId);
// A row of `state` admitted with sampleQueueCapture(jobId).
JobSummary sampleQueueRow(const std::string& jobId, JobSummary::State state);

// The row of `jobId` as the queue lists it (desktop revisions included); a
// test failure and an empty row when there is none.
JobSummary queueRowOf(const JobQueue& queue, const std::string& jobId);

// Waits in real time, polling, until `condition` holds or `limit` passes:
// for work of the queue's own threads (downloads, probes), never a measure
// of how fast they are.
bool queueEventually(const std::function<bool()>& condition,
                     std::chrono::seconds limit = std::chrono::seconds(120));

// A support folder with "jobs.json" in it, an output folder and the queue's
// collaborators; make() builds a queue on them (again, for a restart).
// The rows a job file stands for as the next start reads them (the file
// with its change journal), in the job file's stored JSON form; an empty
// array when there is neither.
nlohmann::json storedJobsJson(const std::filesystem::path& jobsFile);

class QueueFixture {
public:
    QueueFixture();

    std::shared_ptr<JobQueue> make();
    std::shared_ptr<JobQueue> makeInMemory();

    const std::filesystem::path& support() const { return support_; }
    const std::filesystem::path& output() const { return output_; }
    const std::filesystem::path& jobsFile() const { return jobsFile_; }
    std::filesystem::path workspaceFile() const;

    // Writes the workspace file (queues and categories) as the queue would.
    void writeWorkspace(const DownloadWorkspaceDefinitions& definitions) const;
    // Writes rows to the job file as the queue would.
    void writeRows(const std::vector<JobSummary>& rows) const;
    std::vector<JobSummary> savedRows() const;

    ManualScheduler scheduler;
    std::shared_ptr<RecordingLogSink> log = std::make_shared<RecordingLogSink>();
    std::shared_ptr<SwitchablePrivateFileSystem> fileSystem = std::make_shared<SwitchablePrivateFileSystem>();
    std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);
    // The queue's wall clock: the date of every time comparison (scheduled
    // starts, restore). Moves only when the test says.
    std::shared_ptr<ManualWallClock> wallClock =
        std::make_shared<ManualWallClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    // Where files are opened or revealed without the application's handler
    // (null: the queue's own default), and ffprobe for the media check.
    std::shared_ptr<DesktopOpener> desktopOpener;
    std::optional<std::filesystem::path> probeURL;
    // The clock of the file checks' probe time-outs (null: the boot clock).
    // Twenty times slower than real time, so ffprobe on a loaded machine is
    // not taken for a stuck one.
    std::shared_ptr<const MonotonicClock> probeClock = std::make_shared<SlowedClock>(20);
    // The queue's memory of archived files' digests; null: its own.
    std::shared_ptr<ArtifactDigestCache> digestCache;
    // What the engine's file-size queries are answered with.
    std::shared_ptr<MemoryHTTPClient> http = std::make_shared<MemoryHTTPClient>();
    Engine engine;

private:
    TempFolder folder_;
    std::filesystem::path support_;
    std::filesystem::path output_;
    std::filesystem::path jobsFile_;
};

}  // namespace tavro::testkit
