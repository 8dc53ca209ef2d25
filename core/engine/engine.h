#pragma once
// The download engine: the one value through which every download, probe,
// size query and preview reaches its services. Copies are cheap and share
// the same services and the same table of per-job bandwidth limiters, so the
// queue's speed control reaches whichever copy runs a job's download. The
// engine keeps no other state about jobs; a job's scratch folder under the
// scratch root belongs to the download that makes it.
//
// Construction touches no file and makes no request; the scratch root need
// not exist yet.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics/diagnostics.h"
#include "core/engine/job_limiter_box.h"
#include "core/engine/output_naming.h"
#include "core/engine/produced_download.h"
#include "core/extract/page_extractor.h"
#include "core/http/bandwidth_limiter.h"
#include "core/http/http_client.h"
#include "core/runtime/scheduler.h"
#include "core/runtime/sleeper.h"
#include "core/media/remuxer.h"
#include "core/model/capture_job.h"
#include "core/model/collection_item.h"
#include "core/model/format.h"
#include "core/model/progress_update.h"
#include "core/model/source.h"
#include "core/platform/destination_storage.h"
#include "core/util/url.h"

namespace tavro {

// What the application hands the engine once at start-up. Every pointer but
// `diagnostics` is required.
namespace EngineLimits {
// The largest manifest or probe text the engine accepts.
inline constexpr std::int64_t maxManifestBytes = 8'388'608;
// How long a thumbnail of a finished video may take.
inline constexpr std::chrono::seconds thumbnailTimeout{10};
// How long a probe may take, whatever it waits for.
inline constexpr std::chrono::seconds probeTimeout{60};
}  // namespace EngineLimits

struct EngineServices {
    // Every network request the engine makes.
    std::shared_ptr<HTTPClient> client;
    // FFmpegRemuxer when ffmpeg is installed, else MissingFFmpegRemuxer.
    std::shared_ptr<Remuxer> remuxer;
    // Each job's scratch folder is this folder + the job's safe id.
    std::filesystem::path scratchRoot;
    // The waits between retries.
    std::shared_ptr<Sleeper> sleeper;
    std::shared_ptr<PageExtractor> pageExtractor;
    // The global limiter, parent of every job's limiter.
    std::shared_ptr<BandwidthLimiter> limiter;
    DestinationStorageDetector destinationDetector = DestinationStorageDetector::system();
    // Absent: nothing is logged.
    std::shared_ptr<Diagnostics> diagnostics;
    // Ends the engine's time limits (a probe's 60 seconds) on its clock.
    // Absent: a timer thread of the engine's own on CLOCK_MONOTONIC.
    std::shared_ptr<Scheduler> scheduler;
    // How long the thumbnail of a finished video may take; a thumbnail that
    // is not made in time is left out, the download still succeeds.
    std::chrono::milliseconds thumbnailTimeout = EngineLimits::thumbnailTimeout;
};


class Engine {
public:
    // Throws std::invalid_argument when a required service is missing.
    explicit Engine(EngineServices services);

    static constexpr std::int64_t maxManifestBytes = EngineLimits::maxManifestBytes;

    HTTPClient& client() const { return *client_; }
    const std::shared_ptr<HTTPClient>& sharedClient() const { return client_; }
    const Remuxer& remuxer() const { return *remuxer_; }
    const std::filesystem::path& scratchRoot() const { return scratchRoot_; }
    Sleeper& sleeper() const { return *sleeper_; }
    PageExtractor& pageExtractor() const { return *pageExtractor_; }
    const std::shared_ptr<BandwidthLimiter>& limiter() const { return limiter_; }
    JobLimiterBox& jobLimiters() const { return *jobLimiters_; }
    const DestinationStorageDetector& destinationDetector() const { return *destinationDetector_; }
    // Null when nothing is logged.
    Diagnostics* diagnostics() const { return diagnostics_.get(); }
    Scheduler& scheduler() const { return *scheduler_; }

    // What `job`'s source offers: its formats and, for web pages, subtitle
    // tracks, checked against the probe limits, within 60 seconds. Writes
    // nothing. Throws EngineError (expired and http for a refused manifest,
    // badManifest for one too large or unreadable, live, drm, unsupported
    // for a source that is not http(s), http "Quality check timed out."),
    // the extractor's errors, and CancellationError when `token` stops.
    ProbeResult probeMedia(const CaptureJob& job, std::stop_token token = {}) const;
    // The formats of probeMedia.
    std::vector<Format> probe(const CaptureJob& job, std::stop_token token = {}) const;
    // Fetches a finished page job's subtitles again beside `media` through
    // yt-dlp; any other extractor throws EngineError unsupported.
    void retrySubtitles(const CaptureJob& job, const std::filesystem::path& media, std::stop_token token = {}) const;

    // One download from the checks of the job and its folder to the finished,
    // marked file in `outputDirectory` (see download_entry.h). Nothing is
    // fetched before the job, its output choice, its destination and the
    // folder have passed; a job with a destination, a browser-suggested name
    // or a folder on a network share or synced folder is staged privately
    // and published without replacing anything. `onProgress` is handed to
    // the media download unchanged. The job's scratch folder goes only once
    // all of that succeeded; a failure or a kill on the way leaves it, with
    // what was fetched, for the next run. Throws EngineError (the checks' own
    // errors, http with the folder's sentence, the media download's and the
    // audio export's errors) and CancellationError.
    std::filesystem::path download(const CaptureJob& job, const std::filesystem::path& outputDirectory,
                                   const ProgressCallback& onProgress, std::stop_token token = {}) const;
    // The same steps; the queue records, checks and, for a stale attempt,
    // removes every file of the result, each with the identity it has in
    // its final place. `outputDirectory` is the folder the queue admitted
    // the job into, with its links resolved: the queue judged the folder as
    // the user chose it for hidden components, so they are not judged here
    // again (a visible folder that links into a hidden one stays usable).
    ProducedDownload downloadForQueue(const CaptureJob& job, const std::filesystem::path& outputDirectory,
                                      const ProgressCallback& onProgress, std::stop_token token = {}) const;

    // The first 100 entries of a playlist or channel, each as a link and a
    // title, through the installed yt-dlp; writes nothing. Throws EngineError
    // unsupported when the page extractor is not yt-dlp, and what
    // YtDlpExtractor::collectionPreview throws.
    std::vector<CollectionItem> collectionPreview(const Url& url, std::stop_token token = {}) const;

    // Downloads the media of one job into `outputDirectory`, whatever its
    // kind, resuming from the job's scratch folder (see media_download.h),
    // and removes that folder after success.
    // `maximumFileBytes` reaches only plain files. `onProgress` may be called
    // from any thread, never with a lock of the engine held, and its bytes
    // and segments never go down within one call.
    ProducedDownload downloadMedia(const CaptureJob& job, const std::filesystem::path& outputDirectory,
                                   std::optional<std::int64_t> maximumFileBytes, const ProgressCallback& onProgress,
                                   std::stop_token token = {}) const;

    // The running download of `jobId` (by its safe id) gets the new rate
    // (absent or below 1: no limit of its own) and follows the global limit
    // or not. Without a running download nothing happens. Never fails.
    void setJobLimit(std::string_view jobId, std::optional<std::int64_t> bytesPerSecond, bool inheritsGlobal) const;

    // The size of the file behind `source`, or nothing; never throws. See
    // queryFileSize.
    std::optional<std::int64_t> fileSize(const Source& source, bool routedFile, std::stop_token token = {}) const;

    // The folder of one job's scratch work: the scratch root + its safe id.
    std::filesystem::path scratchFolder(std::string_view jobId) const;

    // The naming rules of output_naming.h under the engine's names.
    static std::string sanitized(std::string_view title) { return sanitizedTitle(title); }
    static std::filesystem::path uniqueOutputURL(const std::filesystem::path& directory, std::string_view title,
                                                 std::optional<std::int64_t> height, std::string_view extension,
                                                 std::optional<std::string_view> jobId, std::stop_token token = {}) {
        return tavro::uniqueOutputURL(directory, title, height, extension, jobId, std::move(token));
    }
    static std::string sanitizedJobId(std::string_view jobId) { return tavro::sanitizedJobId(jobId); }

    // After a successful download: removes `scratch` with everything in it,
    // or for a height-limit selection the job's whole scratch folder (of
    // which the height-limit folder is a part). Never fails; links inside are
    // removed, not followed.
    void removeCompletedScratch(const std::filesystem::path& scratch, const CaptureJob& job) const;
    // The same for the scratch folder as a run of `job` names it (for a job
    // whose id is a safe name, the folder that run worked in): after a
    // download whose files are all where they go, and for one a restart
    // found published (its run was killed before it removed its scratch).
    void removeCompletedScratch(const CaptureJob& job) const;

    // The media file as a ProducedDownload with a thumbnail beside it made by
    // ffmpeg, unless the job asks
    // for an audio export (one follows) or ffmpeg is missing. Never fails: a
    // thumbnail that cannot be made or read is simply not listed. `timeout`
    // limits each ffmpeg run (absent: the engine's thumbnail time limit).
    ProducedDownload attachLocalThumbnail(const std::filesystem::path& media, const CaptureJob& job,
                                          std::stop_token token = {},
                                          std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

    // A download a restart found published (its run ended before its
    // outcome was saved) with the thumbnail that run makes after publishing
    // and may not have made: by ffmpeg beside the media for the media
    // kinds, from the page's own picture left in the job's scratch folder
    // for pages; none for plain files and audio exports. Never fails:
    // without one, `produced` comes back as it was.
    ProducedDownload withThumbnailAfterRestart(const CaptureJob& job, ProducedDownload produced,
                                               std::stop_token token = {}) const;

private:
    // The scratch folder a download run of `job` works in; absent for a job
    // whose folder cannot be named.
    std::optional<std::filesystem::path> runScratchFolder(const CaptureJob& job) const;

    std::shared_ptr<HTTPClient> client_;
    std::shared_ptr<Remuxer> remuxer_;
    std::filesystem::path scratchRoot_;
    std::shared_ptr<Sleeper> sleeper_;
    std::shared_ptr<PageExtractor> pageExtractor_;
    std::shared_ptr<BandwidthLimiter> limiter_;
    std::shared_ptr<JobLimiterBox> jobLimiters_;
    std::shared_ptr<const DestinationStorageDetector> destinationDetector_;
    std::shared_ptr<Diagnostics> diagnostics_;
    std::shared_ptr<Scheduler> scheduler_;
    std::chrono::milliseconds thumbnailTimeout_;
};

}  // namespace tavro
