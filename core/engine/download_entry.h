#pragma once
// The checks every download passes before anything is fetched, and which way
// its finished file takes into the folder. Engine::download and
// Engine::downloadForQueue run them in this order: the output choice against
// the job's kind, the browser-suggested file name, the folder itself (a
// visible absolute path, mounted, writable, with room for the expected
// bytes), then the destination's own folder and file name.
//
// A plain job into a local folder is written straight into it; a job with a
// destination or a browser-suggested name, and every job into a network share
// or a synced folder, is staged and published (destination_staging.h).

#include <filesystem>
#include <string_view>

#include "core/engine/engine.h"
#include "core/model/capture_job.h"
#include "core/model/download_destination_rules.h"
#include "core/platform/destination_storage.h"

namespace tavro {

namespace DownloadEntryMessages {
// The words the workspace's folder rule uses, so a user meets one sentence.
inline constexpr std::string_view hiddenFolder = DestinationMessages::hiddenFolder;
}  // namespace DownloadEntryMessages

namespace DownloadEntry {

// How `outputDirectory` reaches the checks: as its caller chose it (its
// hidden components are judged), or as the queue resolved a folder it
// judged already when it admitted the job (they are not judged again).
enum class FolderForm { asChosen, resolvedByQueue };

// The checks above, for `outputDirectory` as the folder written into. Returns
// the folder's storage kind. Throws the output and name checks' EngineError
// unchanged, EngineError http with the folder's sentence, and EngineError
// badManifest for a destination folder or file name that is not safe. A
// destination folder is always judged as the job names it.
DestinationStorageKind checkedFolder(const Engine& engine, const CaptureJob& job,
                                     const std::filesystem::path& outputDirectory,
                                     FolderForm form = FolderForm::asChosen);

// Whether the job goes through staging and publication.
bool isStaged(const CaptureJob& job, const DestinationStorageKind& storageKind);

}  // namespace DownloadEntry
}  // namespace tavro
