/*
 * Looks up, checks and stores the queues and categories that organise downloads. A proposed
 * category goes through makeCategory, which runs the name, folder and host rules in turn and
 * returns the value to store without changing the definitions; adding it to the list is left to
 * the caller. Host matching in categoryFor relies on that step, because stored hosts are compared
 * exactly as they stand. The JSON functions carry both the definitions and the workspace, and
 * decoding applies none of the naming or host rules.
 */
#include "core/model/download_workspace.h"

#include "core/model/download_destination_rules.h"
#include "core/model/engine_error.h"
#include "core/model/name_text.h"
#include "core/util/json_fields.h"
#include "core/util/url.h"

namespace tavro {
namespace {

constexpr std::string_view hostLabelCharacters = "abcdefghijklmnopqrstuvwxyz0123456789-";

// Walks the labels between dots and returns true only after the last one passes. An empty host,
// "a..b" and "example.com." all fail, since each yields an empty label. Input must already be
// lower case, because capitals are not in the permitted set; ports, slashes and wildcards fail for
// the same reason.
bool isValidHostShape(std::string_view host) {
    if (host.size() > WorkspaceLimits::maxHostBytes) return false;
    std::size_t begin = 0;
    while (true) {
        auto end = host.find('.', begin);
        const auto label = host.substr(begin, end == std::string_view::npos ? host.npos : end - begin);
        if (label.empty() || label.size() > WorkspaceLimits::maxHostLabelBytes) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        if (label.find_first_not_of(hostLabelCharacters) != std::string_view::npos) return false;
        if (end == std::string_view::npos) return true;
        begin = end + 1;
    }
}

// Keeps an absent list distinct from an empty one: the first gives no value, the second an empty
// set. Repeated ids collapse into one.
std::optional<std::set<std::string>> optionalIdSet(const Json& j, std::string_view key) {
    auto list = jsonfields::optional<std::vector<std::string>>(j, key);
    if (!list) return std::nullopt;
    return std::set<std::string>(list->begin(), list->end());
}

// Leaves the key out when there is no set but writes an empty array for an empty set, so
// optionalIdSet can restore the same distinction. Ids come out in sorted order, whatever order
// they were read in.
void putIdSet(Json& j, std::string_view key, const std::optional<std::set<std::string>>& ids) {
    if (!ids) return;
    Json array = Json::array();
    for (const auto& id : *ids) array.push_back(id);
    j[std::string(key)] = std::move(array);
}

}  // namespace

std::optional<NamedDownloadQueue> DownloadWorkspaceDefinitions::queue(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& q : queues) {
        if (q.id == *id) return q;
    }
    return std::nullopt;
}

std::optional<DownloadCategory> DownloadWorkspaceDefinitions::category(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& c : categories) {
        if (c.id == *id) return c;
    }
    return std::nullopt;
}

std::optional<DownloadCategory> DownloadWorkspaceDefinitions::categoryFor(std::string_view url) const {
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
    const std::string host = nametext::lowercased(*parsed->host);
    for (const auto& c : categories) {
        if (c.host && *c.host == host) return c;
    }
    return std::nullopt;
}

std::string DownloadWorkspaceDefinitions::name(std::string_view proposed, const std::vector<std::string>& excluding) {
    std::string trimmed = nametext::trimWhitespaceAndNewlines(proposed);
    // The limit counts bytes after trimming, not characters: 40 two-byte letters fill the 80
    // bytes, while surrounding spaces cost nothing.
    if (trimmed.empty() || trimmed.size() > WorkspaceLimits::maxNameBytes || nametext::containsControl(trimmed)) {
        throw EngineError::badManifest(std::string(WorkspaceMessages::invalidName));
    }
    // Only names in the caller's list are refused. The reserved queue name is not added here, so a
    // caller that must keep it free has to include it.
    for (const auto& other : excluding) {
        if (nametext::equalsIgnoringCase(other, trimmed)) {
            throw EngineError::badManifest(std::string(WorkspaceMessages::nameInUse));
        }
    }
    return trimmed;
}

DownloadCategory DownloadWorkspaceDefinitions::makeCategory(const std::string& id, std::string_view proposedName,
                                                            const std::optional<std::string>& folder,
                                                            const std::optional<std::string>& host) const {
    std::vector<std::string> otherNames;
    for (const auto& c : categories) {
        // Leaves out the category being updated, so it can keep its own name or change only its
        // case.
        if (c.id != id) otherNames.push_back(c.name);
    }
    DownloadCategory category{id, name(proposedName, otherNames), folder, std::nullopt};
    // Runs after the name check, so when both are wrong the name's message is the one reported.
    // This tests the form of the path only, not whether the folder exists.
    if (folder) validateFolder(*folder);
    if (!host) return category;

    // Normalising comes before both the comparison and the shape test: " Example.COM " is stored
    // as "example.com". A host that is present but blank is rejected by the shape test; only an
    // absent one means no host.
    std::string normalized = nametext::lowercased(nametext::trimWhitespaceAndNewlines(*host));
    bool taken = false;
    for (const auto& c : categories) {
        if (c.id != id && c.host && *c.host == normalized) taken = true;
    }
    if (!isValidHostShape(normalized) || taken) {
        throw EngineError::badManifest(std::string(WorkspaceMessages::invalidHost));
    }
    category.host = std::move(normalized);
    return category;
}

// One shared instance, built on first use and alive until the program ends, so callers may hold
// the reference.
const DownloadWorkspace& DownloadWorkspace::empty() {
    static const DownloadWorkspace value{};
    return value;
}

void to_json(Json& j, const NamedDownloadQueue& queue) {
    j = Json::object();
    jsonfields::put(j, "id", queue.id);
    jsonfields::put(j, "name", queue.name);
    jsonfields::put(j, "stopped", queue.stopped);
}

void from_json(const Json& j, NamedDownloadQueue& queue) {
    requireObject(j, "queue");
    queue.id = jsonfields::required<std::string>(j, "id");
    queue.name = jsonfields::required<std::string>(j, "name");
    queue.stopped = jsonfields::required<bool>(j, "stopped");
}

void to_json(Json& j, const DownloadCategory& category) {
    j = Json::object();
    jsonfields::put(j, "id", category.id);
    jsonfields::put(j, "name", category.name);
    jsonfields::putOptional(j, "folder", category.folder);
    jsonfields::putOptional(j, "host", category.host);
}

void from_json(const Json& j, DownloadCategory& category) {
    requireObject(j, "category");
    category.id = jsonfields::required<std::string>(j, "id");
    category.name = jsonfields::required<std::string>(j, "name");
    category.folder = jsonfields::optional<std::string>(j, "folder");
    category.host = jsonfields::optional<std::string>(j, "host");
}

void to_json(Json& j, const DownloadWorkspaceDefinitions& definitions) {
    j = Json::object();
    j["queues"] = definitions.queues;
    j["categories"] = definitions.categories;
    putIdSet(j, "removedQueueIds", definitions.removedQueueIds);
    putIdSet(j, "removedCategoryIds", definitions.removedCategoryIds);
}

// Fields are assigned as they are read, so an exception partway leaves the earlier ones already
// replaced. Repeated ids are accepted, and lookups then return the first.
void from_json(const Json& j, DownloadWorkspaceDefinitions& definitions) {
    requireObject(j, "workspace definitions");
    definitions.queues = jsonfields::required<std::vector<NamedDownloadQueue>>(j, "queues");
    definitions.categories = jsonfields::required<std::vector<DownloadCategory>>(j, "categories");
    definitions.removedQueueIds = optionalIdSet(j, "removedQueueIds");
    definitions.removedCategoryIds = optionalIdSet(j, "removedCategoryIds");
}

// Unlike the definitions, this form leaves out the removed ids and carries the revision that an
// edit has to quote.
void to_json(Json& j, const DownloadWorkspace& workspace) {
    j = Json::object();
    jsonfields::put(j, "revision", workspace.revision);
    j["queues"] = workspace.queues;
    j["categories"] = workspace.categories;
    jsonfields::putOptional(j, "unavailableReason", workspace.unavailableReason);
}

void from_json(const Json& j, DownloadWorkspace& workspace) {
    requireObject(j, "workspace");
    workspace.revision = jsonfields::required<std::string>(j, "revision");
    workspace.queues = jsonfields::required<std::vector<NamedDownloadQueue>>(j, "queues");
    workspace.categories = jsonfields::required<std::vector<DownloadCategory>>(j, "categories");
    workspace.unavailableReason = jsonfields::optional<std::string>(j, "unavailableReason");
}

}  // namespace tavro
