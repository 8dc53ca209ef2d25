/*
 * Answers folder and workspace questions from the stored definitions without changing them. The
 * folder choice is made in one place: the hidden-folder check judges that choice as written, while
 * the effective folder is the same choice resolved to a comparable form. Admission of a new
 * capture refuses unreadable state first, then checks the names, and only then looks up the queue
 * and category. Rows already stored are judged more leniently, since an id recorded as removed
 * still counts as known.
 */
#include "core/queue/queue_workspace.h"

#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/queue/queue_messages.h"

namespace tavro {
namespace {

// An absent set means nothing was recorded, so the answer is no.
bool isRecorded(const std::optional<std::set<std::string>>& ids, const std::string& id) {
    return ids && ids->contains(id);
}

}  // namespace

DownloadWorkspace workspaceView(const QueueState& state) {
    // After a failed read the definitions and revision held in the state are withheld, so clients
    // get no revision of it to quote in an edit.
    if (state.workspaceReadFailed) {
        DownloadWorkspace unavailable = DownloadWorkspace::empty();
        unavailable.unavailableReason = std::string(QueueMessages::workspaceUnreadable);
        return unavailable;
    }
    return {state.workspaceRevision, state.workspaceDefinitions.queues, state.workspaceDefinitions.categories,
            std::nullopt};
}

std::filesystem::path chosenFolder(const DownloadWorkspaceDefinitions& definitions,
                                   const std::filesystem::path& outputDirectory,
                                   const std::optional<DownloadDestination>& destination,
                                   const std::optional<std::string>& categoryId) {
    if (destination && destination->folder) return *destination->folder;
    // An unknown category and one without a folder both fall through to the default, so this
    // function reports no error for a stale id.
    if (const auto category = definitions.category(categoryId); category && category->folder) return *category->folder;
    return outputDirectory;
}

std::optional<EngineError> hiddenChosenFolder(const DownloadWorkspaceDefinitions& definitions,
                                              const std::filesystem::path& outputDirectory,
                                              const std::optional<DownloadDestination>& destination,
                                              const std::optional<std::string>& categoryId) {
    // The unresolved form matters: a chosen /home/u/.store that links to /data/store would lose
    // its hidden component once resolved and pass.
    if (!hasHiddenComponent(chosenFolder(definitions, outputDirectory, destination, categoryId).string()))
        return std::nullopt;
    const std::string sentence(DestinationMessages::hiddenFolder);
    if (destination && destination->folder) return EngineError::badManifest(sentence);
    return EngineError::http(sentence);
}

// A trailing separator is dropped by taking the parent path: /data/films/ becomes /data/films. The
// root has no relative part and stays as it is.
std::filesystem::path effectiveFolder(const DownloadWorkspaceDefinitions& definitions,
                                      const std::filesystem::path& outputDirectory,
                                      const std::optional<DownloadDestination>& destination,
                                      const std::optional<std::string>& categoryId) {
    const std::filesystem::path folder = chosenFolder(definitions, outputDirectory, destination, categoryId);
    // Folders are checked absolute before they get here; one that is not is
    // left as it is for the preflight to refuse, never resolved against the
    // working folder.
    if (!folder.is_absolute()) return folder.lexically_normal();
    std::error_code error;
    // The folder need not exist yet: the existing leading part is resolved and the rest is
    // normalised as text. If resolving fails, the whole path is normalised as text, with its links
    // left in.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    if (error) resolved = folder.lexically_normal();
    // A folder keeps no trailing separator, so equal folders compare equal.
    if (resolved.has_relative_path() && !resolved.has_filename()) resolved = resolved.parent_path();
    return resolved;
}

// Takes the capture by value and returns it; the one field it may fill in is the category.
CaptureJob resolveWorkspaceIntent(const QueueState& state, CaptureJob capture) {
    if (state.snapshotReadFailed) throw EngineError::http(std::string(QueueMessages::libraryUnreadable));
    if (state.workspaceReadFailed)
        throw EngineError::badManifest(std::string(QueueMessages::workspaceUnreadableForAdmission));
    if (capture.destination) {
        if (capture.destination->folder) validateFolder(*capture.destination->folder);
        if (const auto& name = capture.destination->filename;
            name && (name->starts_with('.') || !validComponent(*name, DestinationLimits::maxComponentBytes))) {
            throw EngineError::badManifest(std::string(DestinationMessages::filename));
        }
    }
    validateSuggestedFilename(capture);

    const auto& definitions = state.workspaceDefinitions;
    if (capture.queueId && !definitions.queue(capture.queueId))
        throw EngineError::badManifest(std::string(QueueMessages::queueChanged));
    // A named category must exist and is never replaced by routing. With none named, the page
    // address picks one, and if nothing matches the capture stays without a category.
    if (capture.categoryId) {
        if (!definitions.category(capture.categoryId))
            throw EngineError::badManifest(std::string(QueueMessages::categoryChanged));
    } else if (const auto routed = definitions.categoryFor(capture.pageUrl)) {
        capture.categoryId = routed->id;
    }
    return capture;
}

// A row whose queue was deleted and recorded is resolved as far as the queue goes, but its
// category can still make it unresolved. A row naming neither is resolved.
bool unresolvedWorkspace(const DownloadWorkspaceDefinitions& definitions, const JobSummary& row) {
    if (row.queueId && !definitions.queue(row.queueId) && !isRecorded(definitions.removedQueueIds, *row.queueId))
        return true;
    return row.categoryId && !definitions.category(row.categoryId) &&
           !isRecorded(definitions.removedCategoryIds, *row.categoryId);
}

}  // namespace tavro
