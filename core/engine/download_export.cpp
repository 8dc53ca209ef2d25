/*
 * Turns a job into marked files in one folder: the media download, an audio conversion when the
 * job calls for it, then the marks. Marking follows the conversion so that it covers what the
 * result lists by then, the audio file in place of the media. It is all or nothing: one file that
 * cannot be marked takes the other listed files with it.
 */
#include "core/engine/download_export.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/engine/browser_file_origin.h"
#include "core/engine/media_download.h"
#include "core/engine/output_files.h"
#include "core/media/ffmpeg_remuxer.h"
#include "core/model/engine_error.h"

namespace tavro::DownloadExport {
namespace {

namespace fs = std::filesystem;

// The same file however it was written down: standardized, with the links
// of its folders resolved.
fs::path identityPath(const fs::path& path) {
    // weakly_canonical accepts a path whose last parts do not exist. If it fails, the path is only
    // tidied as text, so /out/./a.mp4 still equals /out/a.mp4 and marking goes on.
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

}  // namespace

bool exportsAudio(const CaptureJob& job) {
    return !usesPageExtractor(job.kind) && job.output && job.output->audio;
}

void markProducedFiles(const ProducedDownload& download) {
    std::vector<fs::path> listed{download.media};
    for (const auto& output : download.files) listed.emplace_back(output.path);
    if (download.thumbnail) listed.push_back(*download.thumbnail);

    std::vector<fs::path> files;
    std::vector<fs::path> seen;
    for (const auto& file : listed) {
        // The key serves comparison alone; a file is marked and removed under the path it was
        // listed with.
        const fs::path key = identityPath(file);
        bool known = false;
        for (const auto& earlier : seen) known = known || earlier == key;
        if (known) continue;
        seen.push_back(key);
        files.push_back(file);
    }

    for (const auto& file : files) {
        try {
            BrowserFileOrigin::applyNativeQuarantine(file);
        } catch (const std::exception&) {
            // An unmarked download must not stay behind looking like a local file.
            for (const auto& produced : files) {
                // Errors are dropped for each file on its own, so one that cannot be removed does
                // not keep the rest.
                std::error_code ignored;
                fs::remove(produced, ignored);
            }
            throw EngineError::http(QuarantineMark::failureMessage);
        }
    }
}

ProducedDownload downloadAndExport(const Engine& engine, const CaptureJob& job, const fs::path& outputDirectory,
                                   std::optional<std::int64_t> maximumFileBytes, const ProgressCallback& onProgress,
                                   std::stop_token token) {
    ProducedDownload result =
        MediaDownload::downloadKeepingScratch(engine, job, outputDirectory, maximumFileBytes, onProgress, token);

    if (exportsAudio(job)) {
        const auto* ffmpeg = dynamic_cast<const FFmpegRemuxer*>(&engine.remuxer());
        if (!ffmpeg) throw EngineError::remux(std::string(DownloadExportMessages::needsFFmpeg));
        const fs::path audio = ffmpeg->exportAudio(result.media, *job.output->audio, token);
        result = ProducedDownload::fromMedia(audio);
    }

    markProducedFiles(result);
    // Identities taken before the marks may no longer match the files, so this must follow
    // markProducedFiles.
    result.files = OutputFiles::refreshedOutputs(result.files);
    return result;
}

}  // namespace tavro::DownloadExport
