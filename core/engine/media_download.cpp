/*
 * Takes one job from its checks to a produced file. Engine::downloadMedia pins the job id, runs
 * downloadKeepingScratch and then removes the scratch folder; an exception skips that removal, so
 * a rerun finds the partial files. Inside, the source and the scratch path are checked before any
 * folder is made, then the limiter is registered and the job's kind picks the download path.
 * Progressive, HLS and DASH come back with a media path for a shared finish, while plain files and
 * pages return their complete result directly.
 */
#include "core/engine/media_download.h"

#include <nlohmann/json.hpp>

#include "core/engine/dash_download.h"
#include "core/engine/direct_file_download.h"
#include "core/engine/hls_download.h"
#include "core/engine/monotonic_progress.h"
#include "core/engine/page_download.h"
#include "core/engine/progressive_download.h"
#include "core/media/publication_witness.h"
#include "core/model/engine_error.h"
#include "core/platform/folder_creation.h"
#include "core/util/json_fields.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

bool isHeightLimit(const CaptureJob& job) {
    return job.selection && job.selection->mode == Selection::Mode::heightLimit;
}

// A job without a preset counts as one that chose the default. Any other preset detaches it from
// the global limit.
bool inheritsGlobalLimit(const std::optional<SpeedPreset>& preset) {
    return !preset || *preset == SpeedPreset::useDefault;
}

}  // namespace

namespace MediaDownload {

Url checkedSourceURL(const CaptureJob& job) {
    if (!job.selection) throw EngineError::badManifest(MediaDownloadMessages::needsSelection);
    if (isHeightLimit(job)) {
        // The empty test comes first because the comparisons dereference the optional. Both ends
        // are allowed: 1 and 16384 pass, 0 and 16385 throw, and so does a valid height that comes
        // with a format id.
        const auto& height = job.selection->height;
        if (!height || *height < MediaDownloadLimits::minimumHeightLimit ||
            *height > MediaDownloadLimits::maximumHeightLimit || job.selection->formatId) {
            throw EngineError::badManifest(MediaDownloadMessages::invalidHeightLimit);
        }
        if (job.kind == MediaKind::progressive || job.kind == MediaKind::file) {
            throw EngineError::unsupported(MediaDownloadMessages::noReportedHeight);
        }
    }
    auto url = Url::parse(job.source.url);
    if (!url || !url->scheme || (*url->scheme != "http" && *url->scheme != "https")) {
        throw EngineError::badManifest(MediaDownloadMessages::invalidSourceURL);
    }
    // The explicit move is needed because *url is not itself a local variable, so a plain return
    // would copy it.
    return std::move(*url);
}

fs::path scratchFolder(const Engine& engine, const CaptureJob& job, const std::string& safeId) {
    fs::path folder = engine.scratchRoot() / safeId;
    if (isHeightLimit(job)) {
        // Each height gets its own subfolder, so a run limited to 720 does not meet the partial
        // files of one limited to 1080.
        folder /= MediaDownloadLimits::heightLimitFolderPrefix + std::to_string(*job.selection->height);
        // A page job whose source changes gets another digest, and with it another folder, instead
        // of continuing among the earlier source's files.
        if (job.kind != MediaKind::hls && job.kind != MediaKind::dash) {
            folder /= cacheDigest(canonicalJson(Json(job.source)));
        }
    }
    // Normalizing folds "." and ".." in the text alone, so the folder need not exist yet. The
    // separator belongs to the prefix: a root of /data/s does not accept /data/s2/x, and the size
    // test refuses the root itself.
    const std::string root = engine.scratchRoot().lexically_normal().string();
    const std::string inside = folder.lexically_normal().string();
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    if (inside.size() <= prefix.size() || inside.compare(0, prefix.size(), prefix) != 0) {
        throw EngineError::badManifest(MediaDownloadMessages::invalidJobId);
    }
    return folder;
}

CaptureJob withPinnedJobId(const CaptureJob& job) {
    CaptureJob pinned = job;
    // A replacement id is drawn once here, so the download and the later cleanup start from the
    // same name.
    pinned.jobId = Engine::sanitizedJobId(job.jobId);
    return pinned;
}

ProducedDownload downloadKeepingScratch(const Engine& engine, const CaptureJob& job, const fs::path& outputDirectory,
                                        std::optional<std::int64_t> maximumFileBytes,
                                        const ProgressCallback& onProgress, std::stop_token token) {
    if (token.stop_requested()) throw EngineError::cancelled();
    const Url sourceURL = checkedSourceURL(job);
    const std::string safeId = Engine::sanitizedJobId(job.jobId);
    const fs::path scratch = scratchFolder(engine, job, safeId);
    // What a job fetches (and the names it fetches them under) is the
    // user's alone until it is published: owner-only, parents and all.
    createFolders(scratch, 0700);
    // Unlike the scratch folder, this one gets the platform's default permissions; a folder that
    // already exists is no error.
    fs::create_directories(outputDirectory);

    // The entry lives exactly as long as this download, whatever its outcome.
    const JobLimiterBox::Registration registration =
        engine.jobLimiters().start(safeId, job.maxBytesPerSecond, inheritsGlobalLimit(job.speedPreset));
    // The registration holds a shared pointer until this function returns, so the reference stays
    // valid even when a later start for the same id takes the table entry over.
    BandwidthLimiter& limiter = *registration.limiter();
    MonotonicProgress progress(onProgress);
    // The callback points at the local progress object, so no path may keep it beyond this
    // function.
    const ProgressCallback report = progress.callback();

    fs::path media;
    // Filled by the progressive path alone; for HLS and DASH it stays empty, and so does
    // mediaDigest.
    std::optional<FileDigest> digest;
    switch (job.kind) {
        case MediaKind::progressive: {
            DownloadedFile downloaded =
                downloadProgressive(engine, job, sourceURL, scratch, outputDirectory, report, limiter, token);
            media = std::move(downloaded.path);
            digest = std::move(downloaded.digest);
            break;
        }
        case MediaKind::hls:
            // checkedSourceURL has already thrown for a job without a selection, so the optional
            // holds a value here.
            media = downloadHLS(engine, job, *job.selection, scratch, outputDirectory, report, limiter, token);
            break;
        case MediaKind::dash:
            media = downloadDASH(engine, job, scratch, outputDirectory, report, limiter, token);
            break;
        case MediaKind::file:
            // The byte limit is passed to this path alone. Returning here also skips the witness
            // and thumbnail steps below.
            return downloadDirectFile(engine, job, sourceURL, scratch, outputDirectory, maximumFileBytes, report,
                                      limiter, token);
        case MediaKind::smooth:
        case MediaKind::hds:
        case MediaKind::page:
            return downloadPage(engine, job, scratch, outputDirectory, report, limiter, token);
    }
    // Whoever ran the download may start reading the media now, beside the
    // thumbnail; an audio export replaces the media, so nothing reads it.
    if (!(job.output && job.output->audio)) witnessMediaComplete(media);
    ProducedDownload produced = engine.attachLocalThumbnail(media, job, token);
    produced.mediaDigest = std::move(digest);
    return produced;
}

}  // namespace MediaDownload

ProducedDownload Engine::downloadMedia(const CaptureJob& job, const fs::path& outputDirectory,
                                       std::optional<std::int64_t> maximumFileBytes,
                                       const ProgressCallback& onProgress, std::stop_token token) const {
    const CaptureJob pinned = MediaDownload::withPinnedJobId(job);
    ProducedDownload produced = MediaDownload::downloadKeepingScratch(*this, pinned, outputDirectory,
                                                                      maximumFileBytes, onProgress, std::move(token));
    // This must use the pinned copy: the caller's own id could sanitize to a different UUID and
    // miss the folder just used.
    removeCompletedScratch(pinned);
    return produced;
}

}  // namespace tavro
