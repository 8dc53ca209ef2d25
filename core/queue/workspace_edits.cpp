/*
 * Works out the result of one workspace edit on copies and hands it back, leaving the caller's
 * definitions and rows unchanged. applyWorkspaceEdit wraps apply, which picks a branch by the
 * edit's type: branches for queues and categories change the copied definitions, the others fill
 * in a new row list. Edits of rows first turn their targets into positions through
 * workspaceTargets, which accepts all of them or none. A refusal is thrown as an EngineError, so a
 * half-made copy is simply discarded.
 */
#include "core/queue/workspace_edits.h"

#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/queue/queue_messages.h"
#include "core/util/crypto.h"

namespace tavro {
namespace {

// Being noreturn, it lets callers use a pointer or optional straight after the check that calls
// it.
[[noreturn]] void refuseAsStale() { throw EngineError::badManifest(std::string(QueueMessages::workspaceStale)); }

// Returns null when no item has the id. The pointer leads into the vector, so adding or erasing
// items may invalidate it.
template <typename Item>
Item* findById(std::vector<Item>& items, const std::string& id) {
    for (auto& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

// The names a new or changed queue name may not take, with the reserved one always among them. A
// rename passes the queue's own id so that its present name does not count against it; creation
// passes null to include every queue.
std::vector<std::string> queueNamesExcept(const DownloadWorkspaceDefinitions& definitions,
                                          const std::string* exceptId) {
    std::vector<std::string> names{std::string(WorkspaceLimits::reservedQueueName)};
    for (const auto& queue : definitions.queues)
        if (!exceptId || queue.id != *exceptId) names.push_back(queue.name);
    return names;
}

// A category without a folder is allowed and has nothing to check.
void checkCategoryFolder(const std::optional<std::string>& folder) {
    if (folder) validateWorkspaceFolder(*folder);
}

// Sets the queue id when `queue` is true, else the category id, in each targeted row. An absent id
// clears the assignment.
JobRowList assignedRows(const JobRows& rows, const std::vector<DesktopJobTarget>& targets,
                        const std::optional<std::string>& id, bool queue) {
    // All targets are resolved before any row changes, so one stale target refuses the whole edit.
    const auto indices = workspaceTargets(rows, targets);
    if (!indices) refuseAsStale();
    JobRowList changed = rows.list();
    for (const std::size_t index : *indices) {
        JobSummary row = changed.at(index);
        (queue ? row.queueId : row.categoryId) = id;
        // The capture holds its own copy of the id, which must stay in step with the row's.
        if (row.capture) (queue ? row.capture->queueId : row.capture->categoryId) = id;
        // Assigning a value the row already has leaves its entry in the list untouched.
        if (!(row == changed.at(index))) changed.set(index, row);
    }
    return changed;
}

// Starts from a copy of the stored definitions and no rows. Each branch checks that its target
// still exists before changing anything; an id that is gone means the client's view is out of
// date.
WorkspaceEditOutcome apply(const DownloadWorkspaceEdit& edit, const DownloadWorkspaceDefinitions& stored,
                           const JobRows& rows) {
    using Edit = DownloadWorkspaceEdit;
    WorkspaceEditOutcome outcome{stored, std::nullopt};
    auto& definitions = outcome.definitions;

    std::visit(
        [&](const auto& action) {
            using Action = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Action, Edit::CreateQueue>) {
                // Checked before adding, so the list can reach the limit but not pass it.
                if (definitions.queues.size() >= WorkspaceLimits::maxQueues)
                    throw EngineError::badManifest(std::string(QueueMessages::tooManyQueues));
                std::string name = DownloadWorkspaceDefinitions::name(action.name, queueNamesExcept(definitions, nullptr));
                definitions.queues.push_back({makeUuid(), std::move(name), false});
            } else if constexpr (std::is_same_v<Action, Edit::RenameQueue>) {
                NamedDownloadQueue* queue = findById(definitions.queues, action.id);
                if (!queue) refuseAsStale();
                // `name` returns the text to store or throws, so a refused name leaves the queue
                // as it was.
                queue->name = DownloadWorkspaceDefinitions::name(action.name, queueNamesExcept(definitions, &action.id));
            } else if constexpr (std::is_same_v<Action, Edit::RemoveQueue>) {
                if (!findById(definitions.queues, action.id)) refuseAsStale();
                std::erase_if(definitions.queues, [&](const auto& queue) { return queue.id == action.id; });
                if (!definitions.removedQueueIds) definitions.removedQueueIds.emplace();
                // Rows are not touched by a removal and may still carry this id; recording it lets
                // them be told from rows with an unknown id. The set is created at the first
                // removal.
                definitions.removedQueueIds->insert(action.id);
            } else if constexpr (std::is_same_v<Action, Edit::SetQueueStopped>) {
                NamedDownloadQueue* queue = findById(definitions.queues, action.id);
                if (!queue) refuseAsStale();
                queue->stopped = action.stopped;
            } else if constexpr (std::is_same_v<Action, Edit::CreateCategory>) {
                if (definitions.categories.size() >= WorkspaceLimits::maxCategories)
                    throw EngineError::badManifest(std::string(QueueMessages::tooManyCategories));
                // Built and checked completely before it joins the list. The folder check asks the
                // disk, so the same edit can pass or fail depending on whether the folder exists
                // at that moment.
                DownloadCategory category = definitions.makeCategory(makeUuid(), action.name, action.folder, action.host);
                checkCategoryFolder(category.folder);
                definitions.categories.push_back(std::move(category));
            } else if constexpr (std::is_same_v<Action, Edit::UpdateCategory>) {
                DownloadCategory* existing = findById(definitions.categories, action.id);
                if (!existing) refuseAsStale();
                // Keeps the id, so rows assigned to the category stay assigned, and replaces the
                // other details as a whole.
                DownloadCategory category = definitions.makeCategory(action.id, action.name, action.folder, action.host);
                checkCategoryFolder(category.folder);
                *existing = std::move(category);
            } else if constexpr (std::is_same_v<Action, Edit::RemoveCategory>) {
                if (!findById(definitions.categories, action.id)) refuseAsStale();
                std::erase_if(definitions.categories, [&](const auto& category) { return category.id == action.id; });
                if (!definitions.removedCategoryIds) definitions.removedCategoryIds.emplace();
                // As with queues, rows keep the removed category's id.
                definitions.removedCategoryIds->insert(action.id);
            } else if constexpr (std::is_same_v<Action, Edit::AssignQueue>) {
                // An absent id means "no queue" and needs no lookup; a given one must name a queue
                // that still exists.
                if (action.id && !definitions.queue(action.id)) refuseAsStale();
                outcome.rows = assignedRows(rows, action.jobs, action.id, true);
            } else if constexpr (std::is_same_v<Action, Edit::AssignCategory>) {
                if (action.id && !definitions.category(action.id)) refuseAsStale();
                outcome.rows = assignedRows(rows, action.jobs, action.id, false);
            } else if constexpr (std::is_same_v<Action, Edit::SetDestination>) {
                // A list of one goes through the same revision check as the bulk edits. Success
                // means exactly one position, so front() is valid.
                const auto indices = workspaceTargets(rows, {action.job});
                if (!indices) refuseAsStale();
                const JobSummary target = rows.at(indices->front());
                // Only a held row with a capture can take a destination; the capture is
                // dereferenced below.
                if (!isHeld(target.state) || !target.capture) refuseAsStale();
                // An absent destination clears the present one and has nothing to check. Folder
                // and filename are each optional, so either may be given alone.
                if (action.destination) {
                    if (action.destination->folder) validateWorkspaceFolder(*action.destination->folder);
                    // A leading dot is refused apart from the component rules, so ".notes.txt"
                    // fails whatever validComponent says of it.
                    if (const auto& name = action.destination->filename;
                        name && (name->starts_with('.') ||
                                 !validComponent(*name, DestinationLimits::maxComponentBytes))) {
                        throw EngineError::badManifest(std::string(DestinationMessages::filename));
                    }
                }
                JobRowList changed = rows.list();
                // A second copy, so that `target` stays as the original for the comparison below.
                JobSummary row = target;
                row.destination = action.destination;
                // The row and its capture both record the destination and must agree.
                row.capture->destination = action.destination;
                if (!(row == target)) changed.set(indices->front(), row);
                outcome.rows = std::move(changed);
            }
        },
        edit.value);
    return outcome;
}

}  // namespace

WorkspaceEditOutcome applyWorkspaceEdit(const DownloadWorkspaceEdit& edit,
                                        const DownloadWorkspaceDefinitions& definitions, const JobRows& rows) {
    try {
        return apply(edit, definitions, rows);
    } catch (const EngineError&) {
        // An EngineError already carries its answer and passes on unchanged; other standard
        // exceptions, such as a failed allocation, get the general sentence below.
        throw;
    } catch (const std::exception&) {
        throw EngineError::badManifest(std::string(QueueMessages::invalidEdit));
    }
}

std::optional<std::vector<std::size_t>> workspaceTargets(const JobRows& rows,
                                                         const std::vector<DesktopJobTarget>& targets) {
    // An empty list counts as a refusal, not as an edit that does nothing, so callers may rely on
    // at least one position.
    if (targets.empty() || targets.size() > QueueLimits::maxEditTargets) return std::nullopt;
    std::set<std::string_view> ids;
    // insert reports false for an id already in the set. The views point into `targets`, which
    // outlives the set.
    for (const auto& target : targets)
        if (!ids.insert(target.jobId).second) return std::nullopt;
    std::vector<std::size_t> indices;
    indices.reserve(targets.size());
    for (const auto& target : targets) {
        const std::optional<std::string_view> revision = rows.revision(target.jobId);
        const auto index = rows.indexOf(target.jobId);
        // A row that is gone and a row that has moved on to another revision are treated alike:
        // the whole request is refused.
        if (!revision || *revision != target.revision || !index) return std::nullopt;
        indices.push_back(*index);
    }
    return indices;
}

void validateWorkspaceFolder(std::string_view folder) {
    // The rules on the text come first and the disk is asked last, so a malformed path never
    // reaches the file system.
    validateFolder(folder);
    if (hasHiddenComponent(folder)) throw EngineError::badManifest(std::string(QueueMessages::hiddenFolder));
    std::error_code error;
    // With an error code, is_directory returns false instead of throwing. A path that is a file,
    // is missing or cannot be examined therefore gives the same answer.
    if (!std::filesystem::is_directory(folder, error))
        throw EngineError::badManifest(std::string(QueueMessages::missingFolder));
}

}  // namespace tavro
