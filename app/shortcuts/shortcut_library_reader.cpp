/*
 * Lists the persisted downloads through a JobQueue opened read-only, without running any of them.
 * The constructor only assembles the queue with a minimal engine; the first jobLists call loads
 * the file, and later calls list the same queue again.
 */
#include "app/shortcuts/shortcut_library_reader.h"

#include "app/model/job_lists.h"
#include "app/shortcuts/tavro_shortcut_error.h"
#include "core/engine/engine.h"
#include "core/extract/page_extractor_substitutes.h"
#include "core/http/bandwidth_limiter.h"
#include "core/http/system_http_client.h"
#include "core/media/missing_ffmpeg_remuxer.h"
#include "core/queue/job_queue.h"
#include "core/runtime/sleeper.h"
#include "core/runtime/timer_scheduler.h"

namespace tavro {

namespace {

// The queue needs an engine to be made; a reading queue never asks it for
// anything, so it gets one without tools or a proxy.
Engine idleEngine(const std::filesystem::path& jobsFile, const std::shared_ptr<TimerScheduler>& scheduler) {
    EngineServices services;
    services.client = std::make_shared<SystemHTTPClient>();
    services.remuxer = std::make_shared<MissingFFmpegRemuxer>();
    services.scratchRoot = jobsFile.parent_path() / "scratch";
    services.sleeper = std::make_shared<TaskSleeper>();
    services.pageExtractor = std::make_shared<MissingPageExtractor>();
    services.limiter = std::make_shared<BandwidthLimiter>(std::nullopt);
    // The engine shares the scheduler that the queue is given, so both use a single timer source.
    services.scheduler = scheduler;
    return Engine(std::move(services));
}

}  // namespace

ShortcutLibraryReader::ShortcutLibraryReader(std::filesystem::path jobsFile, std::filesystem::path outputDirectory)
    : scheduler_(std::make_shared<TimerScheduler>()) {
    JobQueueOptions options;
    options.outputDirectory = std::move(outputDirectory);
    // Copied, not moved, because idleEngine below still needs the path to derive its scratch
    // folder.
    options.persistURL = jobsFile;
    options.readOnly = true;
    queue_ = JobQueue::create(idleEngine(jobsFile, scheduler_), *scheduler_, std::move(options));
}

ShortcutLibraryReader::~ShortcutLibraryReader() {
    // The queue was created with a reference to the scheduler, so it is released first.
    queue_.reset();
    scheduler_.reset();
}

ShortcutModelPort::Submission ShortcutLibraryReader::enqueuePastedURL(const std::string&, bool,
                                                                      const std::optional<MediaOutput>&) {
    throw TavroShortcutError::message(ShortcutModelText::notConnected);
}

ShortcutModelPort::JobLists ShortcutLibraryReader::jobLists() {
    // Held across both loading and listing, so two simultaneous first calls cannot load the file
    // twice.
    std::lock_guard lock(mutex_);
    if (!loaded_) {
        // An unreadable file is kept for the user and lists nothing.
        (void)queue_->loadPersisted();
        // Set whatever loadPersisted returned, so a failed load is not repeated; if it throws, the
        // next call tries again.
        loaded_ = true;
    }
    // Qualified because the port's nested JobLists hides the namespace's type of that name; the
    // result is converted below.
    tavro::JobLists lists = partitionJobs(queue_->list());
    return JobLists{std::move(lists.active), std::move(lists.library)};
}

}  // namespace tavro
