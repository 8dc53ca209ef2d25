/*
 * Runs a download inside a staging folder, marks what it produced, publishes it into the
 * destination and reports the files under their final paths. Publication moves the staged files
 * away, so their resolved paths are taken beforehand and serve as keys that lead from each staged
 * file to its published place. The order is fixed: preflight, staging folder, download, marking,
 * keys, publication, then a second marking for destinations that are not local. The held staging
 * folder lives until the function returns or throws, which is what cleans up leftovers.
 */
#include "core/engine/destination_staging.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "core/engine/browser_file_origin.h"
#include "core/engine/download_export.h"
#include "core/engine/output_files.h"
#include "core/model/destination_preflight.h"
#include "core/model/engine_error.h"
#include "core/platform/folder_creation.h"

namespace tavro::DestinationStaging {
namespace {

namespace fs = std::filesystem;
using Sidecar = OutputPublication::Sidecar;

bool isLocal(const DestinationStorageKind& kind) {
    return std::holds_alternative<DestinationStorageKind::Local>(kind.value);
}

// Resolves symbolic links and dots so that two spellings of one file compare equal. If that fails,
// the path is only tidied as text, without looking at the disk.
fs::path identityPath(const fs::path& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : resolved;
}

[[noreturn]] void cannotPrepare(const std::string& description) {
    throw EngineError::http(std::string(StagingMessages::prepareFolder) + description);
}

// Strict for every kind of destination: the staged copy must hold the mark, and lack of attribute
// support is an error here too.
void markStaged(const fs::path& file) {
    try {
        BrowserFileOrigin::applyNativeQuarantine(file);
    } catch (const std::exception&) {
        throw EngineError::http(QuarantineMark::failureMessage);
    }
}

std::string extensionOf(const fs::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return extension;
}

}  // namespace

HeldTemporary makeStagingFolder(const Engine& engine, const CaptureJob& job, const fs::path& folder,
                                const DestinationStorageKind& storageKind) {
    if (isLocal(storageKind)) return HeldTemporary::folder(folder);
    return HeldTemporary::folder(engine.scratchRoot(), std::string(StagingNames::scratchPrefix) +
                                                           Engine::sanitizedJobId(job.jobId) + "-");
}

std::vector<Sidecar> sideFiles(const fs::path& stagingFolder, const fs::path& media) {
    const fs::path stagedMedia = identityPath(media);
    // For "clip.mp4" the prefix is "clip.", so "clip.en.srt" is taken with the suffix "en.srt",
    // while "clip2.jpg" does not match.
    const std::string prefix = media.stem().string() + ".";
    std::vector<Sidecar> found;
    for (const auto& entry : fs::directory_iterator(stagingFolder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        if (identityPath(entry.path()) == stagedMedia) continue;
        // is_regular_file follows links, so a link to a regular file has to be turned away by the
        // second test.
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        found.push_back({entry.path(), name.substr(prefix.size())});
    }
    // Directory listing order is unspecified; sorting gives publication the same order on each
    // run.
    std::stable_sort(found.begin(), found.end(),
                     [](const Sidecar& a, const Sidecar& b) { return a.suffix < b.suffix; });
    return found;
}

std::vector<std::string> missingSuffixes(const CaptureJob& job, const ProducedDownload& staged,
                                         const std::vector<Sidecar>& sideFiles) {
    std::vector<std::string> expected;
    const bool asksAudio = job.output && job.output->audio;
    const bool withoutPicture = job.suggestedFilename || job.kind == MediaKind::file || asksAudio;
    // A thumbnail that was made is expected whatever the job says. Otherwise one is expected only
    // if the job has no suggested filename, is not a plain file and does not ask for audio.
    if (staged.thumbnail || !withoutPicture) expected.emplace_back(StagingNames::thumbnailSuffix);
    if (job.output && job.output->subtitleLanguage && job.output->subtitleFormat) {
        expected.push_back(*job.output->subtitleLanguage + "." + std::string(rawValue(*job.output->subtitleFormat)));
    }
    const std::string mediaExtension = extensionOf(staged.media);
    std::vector<std::string> missing;
    for (auto& suffix : expected) {
        const bool produced = std::any_of(sideFiles.begin(), sideFiles.end(),
                                          [&](const Sidecar& side) { return side.suffix == suffix; });
        // A suffix equal to the media's own extension is left out: for "photo.jpg" the name ending
        // in "jpg" belongs to the media itself, not to an absent thumbnail.
        if (!produced && suffix != mediaExtension) missing.push_back(std::move(suffix));
    }
    return missing;
}

ProducedDownload downloadWithDestination(const Engine& engine, const CaptureJob& job,
                                         const DownloadDestination& destination, const fs::path& folder,
                                         const DestinationStorageKind& storageKind,
                                         std::optional<std::int64_t> maximumFileBytes,
                                         const ProgressCallback& onProgress, std::stop_token token) {
    // Checked before any folder is created, so a refused destination leaves nothing behind.
    const auto status = DestinationPreflight::inspectDestination(folder.string(), job.expectedBytes,
                                                                 engine.destinationDetector(), true);
    if (const auto message = status.errorMessage()) throw EngineError::http(*message);

    const bool local = isLocal(storageKind);
    // The scratch root must exist before a staging folder can be made in it. This stands outside
    // the try below, so its errors reach the caller unchanged.
    if (!local) createFolders(engine.scratchRoot(), 0700);
    // Declared out here so that the folder outlives the block that creates it and is held through
    // publication.
    std::optional<HeldTemporary> staging;
    {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) cannotPrepare(error.message());
        try {
            staging.emplace(makeStagingFolder(engine, job, folder, storageKind));
        } catch (const std::system_error& failure) {
            // Uses the bare errno text, because the what() of a filesystem error would also put
            // paths into the user's message.
            cannotPrepare(std::strerror(failure.code().value()));
        }
    }

    ProducedDownload result =
        DownloadExport::downloadAndExport(engine, job, staging->path(), maximumFileBytes, onProgress, token);

    // The media first: a browser's file is marked before anything else is
    // looked at, as the browser itself would have done.
    markStaged(result.media);
    const std::vector<Sidecar> sides = sideFiles(staging->path(), result.media);
    for (const auto& side : sides) markStaged(side.file);

    const std::vector<ProducedOutput> stagedOutputs = OutputFiles::refreshedOutputs(result.files);
    const std::vector<std::string> missing = missingSuffixes(job, result, sides);
    const std::string filename = destination.filename ? *destination.filename : result.media.stem().string();

    // The staged files' own paths, before publication moves them away.
    const fs::path stagedMediaKey = identityPath(result.media);
    std::vector<fs::path> sideKeys;
    for (const auto& side : sides) sideKeys.push_back(identityPath(side.file));
    std::vector<fs::path> outputKeys;
    for (const auto& output : stagedOutputs) outputKeys.push_back(identityPath(output.path));
    const std::optional<fs::path> thumbnailKey =
        result.thumbnail ? std::optional<fs::path>(identityPath(*result.thumbnail)) : std::nullopt;

    const fs::path publishedMedia = OutputPublication::publish(result.media, sides, folder, filename,
                                                               destination.collision, missing, storageKind, token);

    // Side files take their names from the published media, which may have been numbered. Media
    // without an extension keeps its whole name as the stem: "talk v1.2" must give "talk
    // v1.2.jpg", where stem() would cut it to "talk v1".
    const std::string publishedStem =
        result.media.has_extension() ? publishedMedia.stem().string() : publishedMedia.filename().string();
    std::map<fs::path, fs::path> published{{stagedMediaKey, publishedMedia}};
    std::vector<fs::path> publishedSides;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const fs::path placed = publishedMedia.parent_path() / (publishedStem + "." + sides[i].suffix);
        published.emplace(sideKeys[i], placed);
        publishedSides.push_back(placed);
    }

    // A rename on one volume keeps the attributes, but files copied to another volume need the
    // mark set again.
    if (!local) {
        std::vector<fs::path> toMark{publishedMedia};
        toMark.insert(toMark.end(), publishedSides.begin(), publishedSides.end());
        try {
            for (const auto& file : toMark) {
                BrowserFileOrigin::markInternetDownload(file, storageKind, engine.diagnostics(), job.jobId);
            }
        } catch (...) {
            // All published files go, including those already marked, so the destination is not
            // left with part of a download. Removal errors are ignored so that the marking failure
            // is the one rethrown. An unsupported network volume does not come here, since it is a
            // returned result and not an exception.
            for (const auto& file : toMark) {
                std::error_code ignored;
                fs::remove(file, ignored);
            }
            throw;
        }
    }

    ProducedDownload placed;
    placed.media = publishedMedia;
    for (std::size_t i = 0; i < stagedOutputs.size(); ++i) {
        const auto target = published.find(outputKeys[i]);
        // An output that was neither the media nor a side file was not published, so it is left
        // out of the result and goes with the staging folder.
        if (target == published.end()) continue;
        auto current = ProducedOutput::of(target->second);
        // If the published file cannot be described, the entry falls back to its new path with the
        // identity it had in staging.
        placed.files.push_back(current ? std::move(*current)
                                       : ProducedOutput{target->second.string(), stagedOutputs[i].identity});
    }
    if (thumbnailKey) {
        // The thumbnail is reported only if it was published as a side file; otherwise the field
        // stays empty.
        if (const auto target = published.find(*thumbnailKey); target != published.end()) {
            placed.thumbnail = target->second;
        }
    }
    return placed;
}

}  // namespace tavro::DestinationStaging
