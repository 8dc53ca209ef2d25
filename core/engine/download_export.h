#pragma once
// The second half of every download: the media download of the job into a
// folder, the audio export when the job asks for audio, and the internet
// mark on every file the download produced. Files are marked where they lie
// when this returns; the identities in the result are read after marking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/engine/engine.h"
#include "core/engine/produced_download.h"
#include "core/model/capture_job.h"
#include "core/model/progress_update.h"

namespace tavro {

namespace DownloadExportMessages {
inline constexpr std::string_view needsFFmpeg = "Audio export needs ffmpeg.";
}  // namespace DownloadExportMessages

namespace DownloadExport {

// Whether the engine converts the job's result to audio: the job asks for an
// audio format and is not of a kind whose extractor makes the audio itself.
bool exportsAudio(const CaptureJob& job);

// Marks the media file, then each listed file, then the thumbnail, each real
// file once however many times it is listed. At the first failure every one
// of them is removed and EngineError http with the marking sentence is
// thrown.
void markProducedFiles(const ProducedDownload& download);

// The media download of `job` into `outputDirectory`, then the audio export
// (the result is the audio file alone; other files it listed stay on disk
// but are no longer listed), then the marks. The job's scratch folder stays,
// after success too (MediaDownload::downloadKeepingScratch): it goes only
// once the files are where they go, which the caller knows. Throws the media
// download's and the export's errors unchanged, EngineError remux "Audio
// export needs ffmpeg." (leaving the media file) and the marking failure of
// markProducedFiles.
ProducedDownload downloadAndExport(const Engine& engine, const CaptureJob& job,
                                   const std::filesystem::path& outputDirectory,
                                   std::optional<std::int64_t> maximumFileBytes, const ProgressCallback& onProgress,
                                   std::stop_token token);

}  // namespace DownloadExport
}  // namespace tavro
