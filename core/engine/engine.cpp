/*
 * Holds the services that engine operations share and carries out the smaller tasks around a
 * download: rate changes, size queries, playlist previews, scratch removal and thumbnails. A job
 * is found again by its sanitized id, which leads to both its scratch folder and its limiter, so
 * callers may pass the raw id. Cleanup and thumbnail steps deal with media that is already in
 * place, so their ordinary failures leave the result as it was instead of throwing.
 */
#include "core/engine/engine.h"

#include <stdexcept>
#include <system_error>

#include "core/engine/file_size_query.h"
#include "core/engine/media_download.h"
#include "core/engine/output_files.h"
#include "core/extract/collection_dump.h"
#include "core/extract/yt_dlp_extractor.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/model/engine_error.h"
#include "core/runtime/timer_scheduler.h"

namespace tavro {

Engine::Engine(EngineServices services)
    : client_(std::move(services.client)),
      remuxer_(std::move(services.remuxer)),
      scratchRoot_(std::move(services.scratchRoot)),
      sleeper_(std::move(services.sleeper)),
      pageExtractor_(std::move(services.pageExtractor)),
      limiter_(std::move(services.limiter)),
      destinationDetector_(std::make_shared<const DestinationStorageDetector>(std::move(services.destinationDetector))),
      diagnostics_(std::move(services.diagnostics)),
      scheduler_(services.scheduler ? std::move(services.scheduler) : std::make_shared<TimerScheduler>()),
      thumbnailTimeout_(services.thumbnailTimeout) {
    // The members are tested, not `services`, whose pointers the initializers have already moved
    // from.
    if (!client_ || !remuxer_ || !sleeper_ || !pageExtractor_ || !limiter_) {
        throw std::invalid_argument("the engine needs a client, a media tool, a sleeper, an extractor and a limiter");
    }
    // Built after the check, so the table is not given a null limiter.
    jobLimiters_ = std::make_shared<JobLimiterBox>(limiter_);
}

void Engine::setJobLimit(std::string_view jobId, std::optional<std::int64_t> bytesPerSecond,
                         bool inheritsGlobal) const {
    jobLimiters_->setLimit(sanitizedJobId(jobId), bytesPerSecond, inheritsGlobal);
}

std::optional<std::int64_t> Engine::fileSize(const Source& source, bool routedFile, std::stop_token token) const {
    return queryFileSize(*client_, source, routedFile, std::move(token));
}

std::filesystem::path Engine::scratchFolder(std::string_view jobId) const {
    return scratchRoot_ / sanitizedJobId(jobId);
}

std::vector<CollectionItem> Engine::collectionPreview(const Url& url, std::stop_token token) const {
    auto* ytDlp = dynamic_cast<YtDlpExtractor*>(pageExtractor_.get());
    if (!ytDlp) throw EngineError::unsupported(std::string(CollectionPreviewMessages::needsExtractor));
    return ytDlp->collectionPreview(url, std::move(token));
}

void Engine::removeCompletedScratch(const std::filesystem::path& scratch, const CaptureJob& job) const {
    const bool heightLimit = job.selection && job.selection->mode == Selection::Mode::heightLimit;
    // With a height limit the `scratch` argument is not used: removing that folder alone would
    // leave the job's folder around it behind.
    const std::filesystem::path target = heightLimit ? scratchFolder(job.jobId) : scratch;
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
}

// Naming the folder can throw; here that becomes an absent value, so cleanup is skipped and a
// page's thumbnail is left out instead of failing a finished download.
std::optional<std::filesystem::path> Engine::runScratchFolder(const CaptureJob& job) const {
    try {
        return MediaDownload::scratchFolder(*this, job, sanitizedJobId(job.jobId));
    } catch (const std::exception&) {
        // A job whose scratch folder cannot be named has none.
        return std::nullopt;
    }
}

void Engine::removeCompletedScratch(const CaptureJob& job) const {
    if (const auto scratch = runScratchFolder(job)) removeCompletedScratch(*scratch, job);
}

ProducedDownload Engine::attachLocalThumbnail(const std::filesystem::path& media, const CaptureJob& job,
                                              std::stop_token token,
                                              std::optional<std::chrono::milliseconds> timeout) const {
    // The record starts with the media alone, so each early return below hands back a usable
    // result.
    ProducedDownload result = ProducedDownload::fromMedia(media);
    if (job.output && job.output->audio) return result;
    const auto* ffmpeg = dynamic_cast<const FFmpegRemuxer*>(remuxer_.get());
    if (!ffmpeg) return result;

    // The limit is passed in seconds as a double, so 1500 ms becomes 1.5 and no fraction is cut
    // off.
    const double seconds = std::chrono::duration<double>(timeout.value_or(thumbnailTimeout_)).count();
    const auto thumbnail = ffmpeg->extractThumbnail(media, OutputFiles::thumbnailPath(media), seconds, token);
    if (!thumbnail) return result;
    // The thumbnail's identity is read before anything is recorded, so `thumbnail` and `files` are
    // either both filled in or both left alone.
    auto output = ProducedOutput::of(*thumbnail);
    if (!output) return result;
    result.thumbnail = *thumbnail;
    result.files.push_back(std::move(*output));
    return result;
}

ProducedDownload Engine::withThumbnailAfterRestart(const CaptureJob& job, ProducedDownload produced,
                                                   std::stop_token token) const {
    // A thumbnail already listed ends the work, so a second call with the same result adds no
    // duplicate entry.
    if (produced.thumbnail) return produced;
    if (job.kind == MediaKind::file) return produced;
    std::optional<std::filesystem::path> thumbnail;
    if (!usesPageExtractor(job.kind)) {
        // Only the thumbnail's path is taken from the fresh record; `produced` keeps its own files
        // and digest.
        thumbnail = attachLocalThumbnail(produced.media, job, std::move(token)).thumbnail;
    } else if (const auto scratch = runScratchFolder(job)) {
        try {
            thumbnail = OutputFiles::copyPageThumbnail(*scratch, produced.media);
        } catch (const std::exception&) {
            // A folder that cannot be looked into has no picture.
        }
    }
    if (!thumbnail) return produced;
    // The identity is read here for both sources of the picture. If that fails, `produced` goes
    // back unchanged, even though the image may lie on disk.
    if (auto output = ProducedOutput::of(*thumbnail)) {
        produced.thumbnail = *thumbnail;
        produced.files.push_back(std::move(*output));
    }
    return produced;
}

}  // namespace tavro
