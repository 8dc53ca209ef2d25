/*
 * Runs a download from its checks to the removal of its scratch folder. Both Engine entry points
 * lead into downloadInto, which pins the job's id, has the folder and names checked, then either
 * writes directly into the folder or goes through staging. The storage kind found by the checks is
 * handed on, so that choice and the staging rest on one judgement of the folder. An exception at
 * any step skips the scratch removal at the end.
 */
#include "core/engine/download_entry.h"

#include "core/engine/destination_staging.h"
#include "core/engine/download_export.h"
#include "core/engine/media_download.h"
#include "core/model/destination_preflight.h"
#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/model/media_output_options.h"

namespace tavro {

namespace fs = std::filesystem;

namespace DownloadEntry {

DestinationStorageKind checkedFolder(const Engine& engine, const CaptureJob& job, const fs::path& outputDirectory,
                                     FolderForm form) {
    if (job.output) validate(*job.output, job.kind);
    validateSuggestedFilename(job);

    const std::string folder = outputDirectory.string();
    // A folder resolved by the queue skips this test alone; the inspection below and the checks of
    // the job's own destination still apply to it.
    if (form == FolderForm::asChosen && hasHiddenComponent(folder))
        throw EngineError::http(std::string(DownloadEntryMessages::hiddenFolder));
    const auto status =
        DestinationPreflight::inspectDestination(folder, job.expectedBytes, engine.destinationDetector(), true);
    if (const auto message = status.errorMessage()) throw EngineError::http(*message);
    // A folder that passed carries the kind it was judged as; classifying it
    // again would read the mount table once more for the same answer.
    const DestinationStorageKind kind =
        status.storageKind() ? *status.storageKind() : engine.destinationDetector().classify(folder);

    if (job.destination) {
        if (job.destination->folder) {
            validateFolder(*job.destination->folder);
            if (hasHiddenComponent(*job.destination->folder)) {
                throw EngineError::badManifest(std::string(DownloadEntryMessages::hiddenFolder));
            }
        }
        // A missing name passes. The leading dot is tested apart from validComponent, so .notes is
        // refused here whatever that rule says of it.
        if (const auto& name = job.destination->filename;
            name && (name->starts_with('.') || !validComponent(*name, DestinationLimits::maxComponentBytes))) {
            throw EngineError::badManifest(std::string(DestinationMessages::filename));
        }
    }
    return kind;
}

// Only local storage is named, so a storage kind added to the variant later would be staged by
// default.
bool isStaged(const CaptureJob& job, const DestinationStorageKind& storageKind) {
    return job.destination || job.suggestedFilename ||
           !std::holds_alternative<DestinationStorageKind::Local>(storageKind.value);
}

}  // namespace DownloadEntry

namespace {

// The job's scratch folder goes once every file is where it goes: after the
// export, the marks and, for a staged job, the publication. Whatever fails
// or is killed before leaves it for the next run.
ProducedDownload downloadInto(const Engine& engine, const CaptureJob& job, const fs::path& outputDirectory,
                              DownloadEntry::FolderForm form, const ProgressCallback& onProgress,
                              std::stop_token token) {
    // Checks, download and scratch removal must all take this one pinned copy, so that the folder
    // removed at the end belongs to the id the run worked under.
    const CaptureJob pinned = MediaDownload::withPinnedJobId(job);
    const DestinationStorageKind kind = DownloadEntry::checkedFolder(engine, pinned, outputDirectory, form);
    ProducedDownload produced;
    if (!DownloadEntry::isStaged(pinned, kind)) {
        produced = DownloadExport::downloadAndExport(engine, pinned, outputDirectory, std::nullopt, onProgress,
                                                     std::move(token));
    } else {
        // A job can be staged without a destination of its own, because of its suggested name or
        // its folder's storage; a default-constructed one is passed then.
        const DownloadDestination destination = pinned.destination.value_or(DownloadDestination{});
        produced = DestinationStaging::downloadWithDestination(engine, pinned, destination, outputDirectory, kind,
                                                               std::nullopt, onProgress, std::move(token));
    }
    // File errors of the removal are swallowed inside, so leftover scratch does not turn a
    // finished download into a failure.
    engine.removeCompletedScratch(pinned);
    return produced;
}

}  // namespace

ProducedDownload Engine::downloadForQueue(const CaptureJob& job, const fs::path& outputDirectory,
                                          const ProgressCallback& onProgress, std::stop_token token) const {
    return downloadInto(*this, job, outputDirectory, DownloadEntry::FolderForm::resolvedByQueue, onProgress,
                        std::move(token));
}

fs::path Engine::download(const CaptureJob& job, const fs::path& outputDirectory, const ProgressCallback& onProgress,
                          std::stop_token token) const {
    return downloadInto(*this, job, outputDirectory, DownloadEntry::FolderForm::asChosen, onProgress,
                        std::move(token))
        .media;
}

}  // namespace tavro
