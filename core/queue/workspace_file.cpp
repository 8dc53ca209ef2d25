/*
 * Reads and writes the named queues and categories as JSON. Decoding is all or nothing: the parsed
 * data is checked for size and ids, then rebuilt item by item through the same name and category
 * rules that edits use, and only the rebuilt copy is returned. readWorkspaceFile tells a missing
 * file, which is a normal empty start, from one that exists but cannot be used.
 */
#include "core/queue/workspace_file.h"

#include <set>

#include "core/queue/queue_files.h"
#include "core/util/crypto.h"
#include "core/util/json_fields.h"

namespace tavro {

std::optional<DownloadWorkspaceDefinitions> decodeWorkspaceFile(std::string_view bytes) {
    // Oversized input is turned away before the cost of parsing it.
    if (bytes.size() > WorkspaceLimits::maxFileBytes) return std::nullopt;
    try {
        const auto stored = parseJson(bytes).get<DownloadWorkspaceDefinitions>();
        if (stored.queues.size() > WorkspaceLimits::maxQueues) return std::nullopt;
        if (stored.categories.size() > WorkspaceLimits::maxCategories) return std::nullopt;

        std::set<std::string> queueIds;
        std::set<std::string> categoryIds;
        for (const auto& queue : stored.queues)
            if (!queueIds.insert(queue.id).second) return std::nullopt;
        for (const auto& category : stored.categories)
            if (!categoryIds.insert(category.id).second) return std::nullopt;

        // A named empty set for the references below to bind to, so that an absent removed list
        // can be treated like an empty one.
        const std::set<std::string> none;
        const auto& removedQueues = stored.removedQueueIds ? *stored.removedQueueIds : none;
        const auto& removedCategories = stored.removedCategoryIds ? *stored.removedCategoryIds : none;
        // An id both removed and in use would be ambiguous for the rows that carry it, so the file
        // is refused.
        for (const auto& id : removedQueues)
            if (!isUuidText(id) || queueIds.contains(id)) return std::nullopt;
        for (const auto& id : removedCategories)
            if (!isUuidText(id) || categoryIds.contains(id)) return std::nullopt;

        DownloadWorkspaceDefinitions accepted;
        // Grows with each accepted queue, so the second of two equal names is refused, as is a
        // queue using the reserved name.
        std::vector<std::string> names{std::string(WorkspaceLimits::reservedQueueName)};
        for (const auto& queue : stored.queues) {
            if (!isUuidText(queue.id)) return std::nullopt;
            std::string name = DownloadWorkspaceDefinitions::name(queue.name, names);
            names.push_back(name);
            accepted.queues.push_back({queue.id, std::move(name), queue.stopped});
        }
        for (const auto& category : stored.categories) {
            if (!isUuidText(category.id)) return std::nullopt;
            accepted.categories.push_back(
                accepted.makeCategory(category.id, category.name, category.folder, category.host));
        }
        // Copied as the optionals they are: an absent list stays absent instead of becoming an
        // empty one.
        accepted.removedQueueIds = stored.removedQueueIds;
        accepted.removedCategoryIds = stored.removedCategoryIds;
        return accepted;
    } catch (const std::exception&) {
        // A decoding failure or a name, folder or host the rules refuse.
        return std::nullopt;
    }
}

WorkspaceFileRead readWorkspaceFile(const std::filesystem::path& path) {
    std::optional<std::string> bytes;
    try {
        bytes = readQueueFile(path, WorkspaceLimits::maxFileBytes);
    } catch (const QueueFileReadError&) {
        return {{}, true};
    }
    // No bytes and no exception means there is no file; the default result is empty and not marked
    // unreadable.
    if (!bytes) return {};
    auto definitions = decodeWorkspaceFile(*bytes);
    // The bytes were read but broke a rule. Reporting this as unreadable keeps it apart from an
    // empty workspace.
    if (!definitions) return {{}, true};
    return {std::move(*definitions), false};
}

std::string encodeWorkspaceFile(const DownloadWorkspaceDefinitions& definitions) {
    return Json(definitions).dump();
}

}  // namespace tavro
