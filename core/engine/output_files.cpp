/*
 * Places and re-reads the files around a finished download. The functions share no state:
 * copyPageThumbnail builds on thumbnailPath and treats failure as having no thumbnail, whereas
 * moveIntoFolder leaves the whole move to OutputPublication::publish and lets its exceptions
 * through.
 */
#include "core/engine/output_files.h"

#include <exception>
#include <system_error>

#include "core/media/segment_export.h"
#include "core/platform/held_temporary.h"

namespace tavro::OutputFiles {
namespace {

// Looks at the entry itself, so a dangling link counts as existing. A state that cannot be read
// counts as absent, which leaves the decision to the later move that replaces nothing.
bool existsAsEntry(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::filesystem::path thumbnailPath(const std::filesystem::path& media) {
    std::filesystem::path target = media;
    // Only the last extension is replaced: talk.part1.mp4 gives talk.part1.jpg.
    target.replace_extension("jpg");
    return target;
}

std::optional<std::filesystem::path> copyPageThumbnail(const std::filesystem::path& folder,
                                                       const std::filesystem::path& media) {
    const std::filesystem::path target = thumbnailPath(media);
    std::filesystem::path source = folder / "page.jpg";
    if (!std::filesystem::exists(source)) {
        source = folder / "page.webp";
        if (!std::filesystem::exists(source)) return std::nullopt;
    }
    // This happens when the media is itself named "page" in that folder: the thumbnail path of
    // page.mp4 is page.jpg.
    if (source.lexically_normal() == target.lexically_normal()) return std::nullopt;
    if (existsAsEntry(target)) return std::nullopt;

    // A standard exception from the copy or the move costs the thumbnail alone; the caller gets an
    // empty result and the download goes on.
    try {
        // Made in the target's own folder, so the final move never crosses volumes. The file
        // already exists at this point, which is why the copy must be allowed to overwrite.
        const HeldTemporary part = HeldTemporary::file(target.parent_path(), "thumb", ".jpg");
        // Copied into the held file, which keeps its lock.
        std::filesystem::copy_file(source, part.path(), std::filesystem::copy_options::overwrite_existing);
        MediaEditor::moveNoReplace(part.path(), target);
        return target;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::vector<ProducedOutput> refreshedOutputs(const std::vector<ProducedOutput>& outputs) {
    std::vector<ProducedOutput> refreshed;
    refreshed.reserve(outputs.size());
    for (const auto& output : outputs) {
        auto current = ProducedOutput::of(output.path);
        refreshed.push_back(current ? std::move(*current) : output);
    }
    return refreshed;
}

std::filesystem::path moveIntoFolder(const std::filesystem::path& file, const std::filesystem::path& folder,
                                     const std::string& stem, DownloadDestination::Collision policy,
                                     const DestinationStorageDetector& detector, std::stop_token token,
                                     const std::vector<OutputPublication::Sidecar>& sidecars) {
    return OutputPublication::publish(file, sidecars, folder, stem, policy, {}, detector.classify(folder.string()),
                                      std::move(token), PublicationSystemCalls::system(),
                                      OutputPublication::CopiedOriginals::kept);
}

}  // namespace tavro::OutputFiles
